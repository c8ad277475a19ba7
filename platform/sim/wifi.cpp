// The description's "wifi" section: the default Wi-Fi interface, switched
// off, on but not associated, or associated. A machine without the section
// has no Wi-Fi interface.

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

class SimWifi final : public Wifi {
 public:
  explicit SimWifi(WifiInterface iface) : iface_(std::move(iface)) {}
  std::optional<WifiInterface> defaultInterface() override { return iface_; }

 private:
  WifiInterface iface_;
};

}  // namespace

bool buildWifi(Context& ctx, const json& section, Platform& out) {
  if (section.is_null()) return true;
  const std::string path = "wifi";
  if (!expectKeys(ctx, section, path,
                  {"powerOn", "name", "ssid", "rssi", "noise", "transmitRate", "channel", "phyMode"}))
    return false;
  WifiInterface w;
  const auto powerOn = readBool(ctx, section, "powerOn", path, true);
  w.name = readText(ctx, section, "name", path, false);
  w.ssid = readText(ctx, section, "ssid", path, false);
  const auto rssi = readInteger(ctx, section, "rssi", path, false, -150, 0);
  const auto noise = readInteger(ctx, section, "noise", path, false, -150, 0);
  const auto rate = readNumber(ctx, section, "transmitRate", path, false, 0, 100000);
  const auto phy = readInteger(ctx, section, "phyMode", path, false, 0, 255);
  if (!ctx.error.empty()) return false;
  w.powerOn = *powerOn;
  w.rssi = rssi.value_or(0);
  w.noise = noise.value_or(0);
  w.transmitRate = rate.value_or(0);
  w.phyMode = phy.value_or(0);
  if (const auto it = section.find("channel"); it != section.end()) {
    const std::string at = path + ".channel";
    if (!expectKeys(ctx, *it, at, {"number", "widthCode", "bandCode"})) return false;
    const auto number = readInteger(ctx, *it, "number", at, true, -1000, 1000);
    const auto width = readInteger(ctx, *it, "widthCode", at, false, 0, 255);
    const auto band = readInteger(ctx, *it, "bandCode", at, false, 0, 255);
    if (!ctx.error.empty()) return false;
    w.channel = WifiChannel{*number, width.value_or(0), band.value_or(0)};
  }
  out.wifi = std::make_shared<SimWifi>(std::move(w));
  return true;
}

}  // namespace pendra::platform::sim
