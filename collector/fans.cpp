#include "collector/samplers.h"

namespace pendra::collector {

FansAndTemp fansAndTemp(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

}  // namespace pendra::collector
