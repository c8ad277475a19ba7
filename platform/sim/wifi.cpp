// The description's "wifi" section: the default Wi-Fi interface, switched
// off, on but not associated, or associated. A machine without the section
// has no Wi-Fi interface.

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

class SimWifi final : public Wifi {
 public:
  explicit SimWifi(WifiInterface iface) : iface_(std::move(iface)) {}
  // Hands out a copy of the one stored interface, so every call gives the same answer and is never
  // empty.
  std::optional<WifiInterface> defaultInterface() override { return iface_; }

 private:
  WifiInterface iface_;
};

}  // namespace

// A null section succeeds and leaves `out` as it was. `out.wifi` is set only at the very end, so a
// refused section leaves it untouched too.
bool buildWifi(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "wifi";
  if (!expectKeys(ctx, section, path,
                  {"powerOn", "name", "ssid", "rssi", "noise", "transmitRate", "channel", "phyMode"}))
    return false;
  WifiInterface w;
  const auto powerOn = requiredBool(ctx, section, "powerOn", path);
  w.name = optionalText(ctx, section, "name", path);
  w.ssid = optionalText(ctx, section, "ssid", path);
  const auto rssi = optionalInteger(ctx, section, "rssi", path, -150, 0);
  const auto noise = optionalInteger(ctx, section, "noise", path, -150, 0);
  const auto rate = optionalNumber(ctx, section, "transmitRate", path, 0, 100000);
  const auto phy = optionalInteger(ctx, section, "phyMode", path, 0, 255);
  // The readers above report a bad field through `ctx.error`, so this check must come before
  // `powerOn` is dereferenced.
  if (!ctx.error.empty()) return false;
  w.powerOn = *powerOn;
  // A missing reading becomes 0, the same as a given 0: with only "rssi" at -60, noise and rate
  // are both 0.
  w.rssi = rssi.value_or(0);
  w.noise = noise.value_or(0);
  w.transmitRate = rate.value_or(0);
  w.phyMode = phy.value_or(0);
  if (const auto it = section.find("channel"); it != section.end()) {
    const Path at = member(path, "channel");
    if (!expectKeys(ctx, *it, at, {"number", "widthCode", "bandCode"})) return false;
    const auto number = requiredInteger(ctx, *it, "number", at, -1000, 1000);
    const auto width = optionalInteger(ctx, *it, "widthCode", at, 0, 255);
    const auto band = optionalInteger(ctx, *it, "bandCode", at, 0, 255);
    if (!ctx.error.empty()) return false;
    // Only the number is required: {"number": 36} becomes channel 36 with width and band codes 0.
    w.channel = WifiChannel{*number, width.value_or(0), band.value_or(0)};
  }
  out.wifi = std::make_shared<SimWifi>(std::move(w));
  return true;
}

}  // namespace pendra::platform::sim
