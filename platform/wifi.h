#pragma once
// The default Wi-Fi interface of the Wi-Fi client.

#include <cstdint>
#include <optional>
#include <string>

namespace pendra::platform {

struct WifiChannel {
  std::int64_t number = 0;
  std::int64_t widthCode = 0;  // 0 to 5
  std::int64_t bandCode = 0;   // 1 = 2.4 GHz, 2 = 5 GHz, 3 = 6 GHz, 0 = unspecified
};

struct WifiInterface {
  bool powerOn = false;
  std::optional<std::string> name;
  std::optional<std::string> ssid;
  std::int64_t rssi = 0;   // dBm, 0 when not associated
  std::int64_t noise = 0;  // dBm, 0 when not associated
  double transmitRate = 0; // Mbit/s
  std::optional<WifiChannel> channel;
  std::int64_t phyMode = 0;
};

class Wifi {
 public:
  virtual ~Wifi();
  // Absent when the machine has no Wi-Fi interface.
  virtual std::optional<WifiInterface> defaultInterface();
};

}  // namespace pendra::platform
