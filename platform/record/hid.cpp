// The HID event system: which functions were found, whether a client and a
// service list could be had, and the temperature sensors listed.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/record/sources.h"

namespace pendra::platform::record {
namespace {

// Passes HID calls on to another source and keeps the answers, so that write can later describe
// them as JSON. recordHid puts this wrapper in the platform's place for HID and returns a section
// that shares it, so calls made through the platform fill what the section writes. The mutex
// guards the kept answers, as the calls and the writing may come from different threads. Product
// names are redacted before they are kept or returned, so the caller sees the same text as the
// description.
class RecordingHID final : public HIDEvents {
 public:
  RecordingHID(std::shared_ptr<HIDEvents> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  bool hasFunction(std::string_view name) override {
    std::lock_guard lock(mutex_);
    // The first answer for a name is kept and repeated, so each name is listed once, in the order
    // first asked.
    for (const auto& [n, found] : functions_)
      if (n == name) return found;
    const bool found = inner_->hasFunction(name);
    functions_.emplace_back(std::string(name), found);
    return found;
  }
  std::optional<HIDClient> createClient() override {
    std::lock_guard lock(mutex_);
    auto c = inner_->createClient();
    // Only the first attempt is recorded, though every call still reaches the inner source.
    if (!client_) client_ = c.has_value();
    return c;
  }
  void setMatching(HIDClient client, const Dict& matching) override { inner_->setMatching(client, matching); }
  std::optional<std::vector<std::optional<HIDService>>> copyServices(HIDClient client) override {
    std::lock_guard lock(mutex_);
    // The services the first time: a description's sensors stand still.
    if (services_) return *services_;
    auto s = inner_->copyServices(client);
    if (s) {
      for (auto& service : *s) {
        if (!service) continue;
        if (service->product) {
          auto v = redactor_->value(*service->product);
          service->product = v;
        }
        if (service->temperature) {
          // Beyond what a description holds no reading is plausible either:
          // the reader passes them over alike.
          const double t = *service->temperature;
          // Checked before the clamp, which would let NaN through, and JSON has no form for
          // non-finite numbers. A reading of 5000 becomes 1000.
          if (!std::isfinite(t)) service->temperature.reset();
          else service->temperature = std::clamp(t, -273.15, 1000.0);
        }
      }
    }
    // Stored even when the list is absent, so a failed first call is also repeated to later
    // callers.
    services_.emplace(std::move(s));
    return *services_;
  }
  void releaseClient(HIDClient client) override { inner_->releaseClient(client); }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    // Nothing was asked, so out stays untouched; that still counts as success.
    if (functions_.empty()) return true;
    ojson s = ojson::object();
    ojson missing = ojson::array();
    for (const auto& [name, found] : functions_)
      if (!found) missing.push_back(name);
    // Without the section none of the functions exists.
    if (missing.size() == functions_.size() && missing.size() >= kHidFunctions.size()) return true;
    if (!missing.empty()) s["missingFunctions"] = std::move(missing);
    if (client_ && !*client_) s["noClient"] = true;
    if (services_ && !*services_) s["noServices"] = true;
    if (services_ && *services_) {
      ojson sensors = ojson::array();
      for (const auto& service : **services_) {
        if (!service) {
          // An empty slot keeps its place, so the sensors stay in the order and number of the
          // original list.
          sensors.push_back({{"absent", true}});
          continue;
        }
        ojson sensor = ojson::object();
        if (service->product) sensor["product"] = valueJson(*service->product);
        if (service->temperature) sensor["celsius"] = *service->temperature;
        sensors.push_back(std::move(sensor));
      }
      s["sensors"] = std::move(sensors);
    }
    out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<HIDEvents> inner_;
  std::shared_ptr<Redactor> redactor_;
  std::vector<std::pair<std::string, bool>> functions_;
  std::optional<bool> client_;
  // The outer optional is empty until the first copyServices call; the inner one is empty when
  // that call got no list.
  std::optional<std::optional<std::vector<std::optional<HIDService>>>> services_;
};

}  // namespace

Section recordHid(Platform& p, std::shared_ptr<Redactor> r) {
  // The wrapper must take the old p.hid before the next line replaces it, or it would have no
  // inner source.
  auto rec = std::make_shared<RecordingHID>(p.hid, std::move(r));
  p.hid = rec;
  return {"hid", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
