#include "collector/samplers.h"

namespace pendra::collector {

NetCounters netSample(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

}  // namespace pendra::collector
