#include "collector/samplers.h"

namespace pendra::collector {

DiskCounters diskCumulative(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

DiskSpace diskSpace(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

}  // namespace pendra::collector
