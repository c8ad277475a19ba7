#include "collector/samplers.h"

namespace pendra::collector {

Power powerSample(platform::Platform& p, std::optional<std::uint32_t> smcConnection) {
  (void)p;
  (void)smcConnection;
  return {};  // not built yet
}

}  // namespace pendra::collector
