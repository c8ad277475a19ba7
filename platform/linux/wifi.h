#pragma once
// Wi-Fi on Linux: nl80211 through generic netlink, and /proc/net/wireless.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/linux/kernelfile.h"
#include "platform/wifi.h"

namespace pendra::platform::kernel {

// Signal and noise in dBm of one interface's line in /proc/net/wireless.
struct WirelessLevels {
  std::optional<std::int64_t> signal;
  std::optional<std::int64_t> noise;
};
std::optional<WirelessLevels> parseProcNetWireless(std::string_view text, std::string_view iface);

// What the kernel's wireless interface tells about one interface's link.
struct WirelessLink {
  std::optional<std::string> ssid;  // raw bytes
  std::optional<std::int64_t> frequencyMHz;
  std::optional<std::int64_t> nlWidth;  // the kernel's channel-width code
  std::optional<std::int64_t> signal;   // dBm
  std::optional<std::int64_t> noise;    // dBm
  std::optional<double> txMbps;
  std::int64_t phyMode = 0;  // 4 to 7 for HT, VHT, HE, EHT rates; 0 otherwise
};

// The attributes of one nl80211 reply (interface, station, survey), as the
// bytes after its generic-netlink header; anything malformed is passed over.
void readInterfaceAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link);
void readStationAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link);
void readSurveyAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link);

// Channel number, band code (1, 2, 3 for 2.4, 5, 6 GHz; 0 unknown) and
// width code (1 to 5 for 20 to 320 MHz; 0 unknown) as the Wi-Fi client gives them.
std::int64_t channelOfFrequency(std::int64_t mhz);
std::int64_t bandOfFrequency(std::int64_t mhz);
std::int64_t widthCodeOf(std::int64_t nlWidth);

// Asks the kernel about one wireless interface; absent when it cannot be asked.
using WirelessQuery = std::function<std::optional<WirelessLink>(const std::string& iface)>;
// nl80211 over one generic-netlink socket kept for the process's life.
WirelessQuery nl80211Query();

// The first wireless interface in sysfs, its link from `query`, signal and
// noise from /proc/net/wireless where the query has none.
class LinuxWifi final : public Wifi {
 public:
  LinuxWifi(std::string root, WirelessQuery query);
  std::optional<WifiInterface> defaultInterface() override;

 private:
  void discover();
  std::string root_;
  WirelessQuery query_;
  std::string iface_;  // raw name; empty: none found
  linuxfs::KernelFile flags_, wireless_;
};

}  // namespace pendra::platform::kernel
