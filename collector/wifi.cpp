#include "collector/samplers.h"

namespace pendra::collector {

Network wifiDetails(platform::Platform& p) {
  (void)p;
  return {};  // not built yet
}

std::string phyLabel(std::int64_t mode) {
  (void)mode;
  return {};  // not built yet
}

}  // namespace pendra::collector
