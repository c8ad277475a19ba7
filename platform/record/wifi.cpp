// The default Wi-Fi interface as it was read, its network's name redacted.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

class RecordingWifi final : public Wifi {
 public:
  RecordingWifi(std::shared_ptr<Wifi> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  std::optional<WifiInterface> defaultInterface() override {
    std::lock_guard lock(mutex_);
    // Asks the real source once; later calls get the same kept answer, even when it was that there
    // is no interface.
    if (!answer_) {
      auto w = inner_->defaultInterface();
      if (w) {
        // Within what a description holds; outside it the collector reads them alike.
        if (w->name) w->name = toValidUtf8(*w->name);
        // Redaction comes before the answer is kept and returned, so the caller sees the redacted
        // name too, and the one that was read is not kept in answer_.
        if (w->ssid) w->ssid = redactor_->whole(Identity::NetworkName, *w->ssid);
        // A reading of -200 becomes -150 and one of 12 becomes 0, which write() then leaves out.
        w->rssi = std::clamp<std::int64_t>(w->rssi, -150, 0);
        w->noise = std::clamp<std::int64_t>(w->noise, -150, 0);
        // Finiteness is tested first because std::clamp hands NaN back unchanged; an infinite rate
        // becomes 0 here, not 100000.
        w->transmitRate = std::isfinite(w->transmitRate) ? std::clamp(w->transmitRate, 0.0, 100000.0) : 0.0;
        w->phyMode = std::clamp<std::int64_t>(w->phyMode, 0, 255);
        if (w->channel) {
          w->channel->number = std::clamp<std::int64_t>(w->channel->number, -1000, 1000);
          w->channel->widthCode = std::clamp<std::int64_t>(w->channel->widthCode, 0, 255);
          w->channel->bandCode = std::clamp<std::int64_t>(w->channel->bandCode, 0, 255);
        }
      }
      answer_.emplace(std::move(w));
    }
    return *answer_;
  }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    // The outer optional is empty when nobody asked, the inner one when there was no interface;
    // both leave `out` as it was.
    if (!answer_ || !*answer_) return true;
    const WifiInterface& w = **answer_;
    ojson s = {{"powerOn", w.powerOn}};
    if (w.name) s["name"] = *w.name;
    if (w.ssid) s["ssid"] = *w.ssid;
    if (w.rssi != 0) s["rssi"] = w.rssi;
    if (w.noise != 0) s["noise"] = w.noise;
    if (w.transmitRate != 0) s["transmitRate"] = w.transmitRate;
    if (w.channel) {
      // The number is written even when 0, so that a channel that was read stays distinct from no
      // channel.
      ojson c = {{"number", w.channel->number}};
      if (w.channel->widthCode != 0) c["widthCode"] = w.channel->widthCode;
      if (w.channel->bandCode != 0) c["bandCode"] = w.channel->bandCode;
      s["channel"] = std::move(c);
    }
    if (w.phyMode != 0) s["phyMode"] = w.phyMode;
    out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Wifi> inner_;
  std::shared_ptr<Redactor> redactor_;
  std::optional<std::optional<WifiInterface>> answer_;
};

}  // namespace

Section recordWifi(Platform& p, std::shared_ptr<Redactor> r) {
  auto rec = std::make_shared<RecordingWifi>(p.wifi, std::move(r));
  p.wifi = rec;
  return {"wifi", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
