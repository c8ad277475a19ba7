// The description's "volumes" section.

#include "platform/sim/sources.h"

namespace pendra::platform::sim {

bool buildVolumes(Context& ctx, const json& section, Platform& out) {
  (void)ctx;
  (void)out;
  // Not described yet: the source stays "not available".
  return section.is_null() || section.is_object() || section.is_array();
}

}  // namespace pendra::platform::sim
