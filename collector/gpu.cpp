#include "collector/samplers.h"

namespace pendra::collector {

GPU gpuSample(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

}  // namespace pendra::collector
