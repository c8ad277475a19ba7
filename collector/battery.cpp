#include "collector/samplers.h"

namespace pendra::collector {

std::optional<Battery> batterySample(platform::Platform& p) {
  (void)p;
  return std::nullopt;  // not built yet
}

}  // namespace pendra::collector
