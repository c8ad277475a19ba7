#include "hw/hid.h"

namespace pendra::hw {

std::optional<double> hidCelsius(platform::HidEvents& hid) {
  (void)hid;
  return std::nullopt;  // not built yet
}

}  // namespace pendra::hw
