#include "collector/samplers.h"

namespace pendra::collector {

Memory memorySample(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

}  // namespace pendra::collector
