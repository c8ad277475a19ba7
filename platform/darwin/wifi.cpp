// The default Wi-Fi interface of the Wi-Fi client, through the Objective-C
// runtime. Since macOS 14 the network name is withheld (nil) unless the
// application responsible for the process holds a location grant; signal,
// noise, rate and channel are still told.

#include "platform/darwin/objc.h"
#include "platform/darwin/sources.h"
#include "platform/text.h"

namespace pendra::platform::darwin {
namespace {

using objc::Integer;
using objc::send;

std::optional<std::string> validText(id string) {
  const auto t = objc::text(string);
  if (!t) return std::nullopt;
  return toValidUtf8(*t);
}

class DarwinWifi final : public Wifi {
 public:
  std::optional<WifiInterface> defaultInterface() override {
    objc::AutoreleasePool pool;
    const id clientClass = objc::classNamed("CWWiFiClient");
    if (clientClass == nullptr) return std::nullopt;
    const id client = send<id>(clientClass, "sharedWiFiClient");
    const id iface = client == nullptr ? nullptr : send<id>(client, "interface");
    if (iface == nullptr) return std::nullopt;
    WifiInterface w;
    w.powerOn = send<objc::Bool>(iface, "powerOn");
    w.name = validText(send<id>(iface, "interfaceName"));
    w.ssid = validText(send<id>(iface, "ssid"));
    w.rssi = send<Integer>(iface, "rssiValue");
    w.noise = send<Integer>(iface, "noiseMeasurement");
    w.transmitRate = send<double>(iface, "transmitRate");
    if (const id channel = send<id>(iface, "wlanChannel"); channel != nullptr) {
      w.channel = WifiChannel{send<Integer>(channel, "channelNumber"), send<Integer>(channel, "channelWidth"),
                              send<Integer>(channel, "channelBand")};
    }
    w.phyMode = send<Integer>(iface, "activePHYMode");
    return w;
  }
};

}  // namespace

std::shared_ptr<Wifi> makeWifi() { return std::make_shared<DarwinWifi>(); }

}  // namespace pendra::platform::darwin
