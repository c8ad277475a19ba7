/*
 * Builds one Network record from two sources in turn. The system network store gives the router,
 * the primary interface and its address; the default Wi-Fi interface, when powered on, then adds
 * the radio readings and supplies an interface name only if the store gave none. The helpers turn
 * numeric codes and loosely typed store values into plain results, so a missing or mistyped entry
 * yields an empty one rather than an error.
 */
#include "collector/samplers.h"

namespace pendra::collector {
namespace {

std::string textEntry(const platform::Dict& d, std::string_view key) {
  const platform::Value* v = d.find(key);
  return v != nullptr && v->isText() ? *v->asText() : std::string();
}

// The first address of an interface, when "Addresses" is a non-empty list of text.
std::string firstAddress(platform::NetworkStore& store, const std::string& iface) {
  const auto value = store.copyValue(platform::netstore::interfaceIPv4(iface));
  if (!value || !value->isDict()) return {};
  const platform::Value* addresses = value->asDict()->find(platform::netstore::kAddresses);
  if (addresses == nullptr || !addresses->isList()) return {};
  const platform::List& list = *addresses->asList();
  if (list.empty()) return {};
  // One element that is not text rejects the whole list, even when the first is usable.
  for (const platform::Value& a : list) {
    if (!a.isText()) return {};
  }
  return *list.front().asText();
}

std::optional<std::int64_t> widthMHz(std::int64_t code) {
  switch (code) {
    case 1: return 20;
    case 2: return 40;
    case 3: return 80;
    case 4: return 160;
    case 5: return 320;
    default: return std::nullopt;
  }
}

// The band code wins because 6 GHz reuses channel numbers of the other bands: code 3 with channel
// 5 is "6 GHz", while an unknown code with channel 5 falls to "2.4 GHz". Without a known code,
// channels below 1 and 15 to 31 give no label.
std::string bandLabel(std::int64_t bandCode, std::int64_t channel) {
  if (bandCode == 3) return "6 GHz";
  if (bandCode == 2) return "5 GHz";
  if (bandCode == 1) return "2.4 GHz";
  if (channel >= 1 && channel <= 14) return "2.4 GHz";
  if (channel >= 32) return "5 GHz";
  return {};
}

std::string wiredKind(const std::string& iface) {
  if (iface.empty()) return {};
  // Wired interfaces are en* on macOS and on Linux with predictable names,
  // eth* under the kernel's own names.
  return iface.starts_with("en") || iface.starts_with("eth") ? "ethernet" : "other";
}

}  // namespace

Network wifiDetails(platform::Platform& p) {
  Network n;
  if (p.networkStore->open("pendra")) {
    const auto global = p.networkStore->copyValue(platform::netstore::kGlobalIPv4);
    if (global && global->isDict()) {
      n.router = textEntry(*global->asDict(), platform::netstore::kRouter);
      n.iface = textEntry(*global->asDict(), platform::netstore::kPrimaryInterface);
      if (!n.iface.empty()) n.ip = firstAddress(*p.networkStore, n.iface);
    }
  }

  const auto wifi = p.wifi->defaultInterface();
  if (wifi && wifi->powerOn) {
    if (n.iface.empty()) n.iface = wifi->name.value_or("en0");
    n.ssid = wifi->ssid.value_or("");
    // Signal and noise levels are negative in dBm, so zero or above counts as no reading and
    // leaves the field unset.
    if (wifi->rssi < 0) n.rssi = wifi->rssi;
    if (wifi->noise < 0) n.noise = wifi->noise;
    if (wifi->transmitRate > 0) n.txMbps = wifi->transmitRate;
    if (wifi->channel) {
      n.channel = wifi->channel->number;
      n.channelWidthMHz = widthMHz(wifi->channel->widthCode);
      n.band = bandLabel(wifi->channel->bandCode, wifi->channel->number);
    }
    n.phy = phyLabel(wifi->phyMode);
    n.kind = "wifi";
  } else {
    n.kind = wiredKind(n.iface);
  }
  return n;
}

std::string phyLabel(std::int64_t mode) {
  switch (mode) {
    case 4: return "Wi-Fi 4";
    case 5: return "Wi-Fi 5";
    case 6: return "Wi-Fi 6";
    case 7: return "Wi-Fi 7";
    default: return {};
  }
}

}  // namespace pendra::collector
