#include "platform/wifi.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
Wifi::~Wifi() = default;

std::optional<WifiInterface> Wifi::defaultInterface() { return std::nullopt; }

}  // namespace pendra::platform
