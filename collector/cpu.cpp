#include "collector/samplers.h"

namespace pendra::collector {

CPU cpuSample(platform::Platform& p, std::vector<CoreSample>& prevCore) {
  (void)p;
  (void)prevCore;
  return {};  // not built yet
}

}  // namespace pendra::collector
