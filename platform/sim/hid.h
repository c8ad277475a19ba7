#pragma once
// The simulated HID event system: the client functions by name, clients that
// the caller must release, and temperature sensors from the description.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/fields.h"
#include "platform/hid.h"

namespace pendra::platform::sim {

// Small, since a description may list a million of them.
struct SimHIDSensor {
  std::unique_ptr<const Value> product;  // null: the service has no "Product"
  std::optional<double> celsius;         // absent: the service gives no event
  double swing = 0;                      // the reading moves by up to this much ...
  double period = 60;                    // ... over this many seconds
  std::uint16_t usagePage = hidmatch::kVendorUsagePage;
  std::uint16_t usage = hidmatch::kTemperatureUsage;
};

struct SimHIDSetup {
  std::set<std::string> missingFunctions;
  bool noClient = false;    // creating a client fails
  bool noServices = false;  // copying the services gives no array
  std::vector<std::optional<SimHIDSensor>> sensors;  // an absent entry is a null element
};

class SimHID final : public HIDEvents {
 public:
  SimHID(Timeline time, SimHIDSetup setup);

  bool hasFunction(std::string_view name) override;
  std::optional<HIDClient> createClient() override;
  void setMatching(HIDClient client, const Dict& matching) override;
  std::optional<std::vector<std::optional<HIDService>>> copyServices(HIDClient client) override;
  void releaseClient(HIDClient client) override;

  // The sensors whose "Product" is one of `products` read `body()` (the
  // machine's thermal model) in place of their own celsius; a swing still
  // moves them. Before the first client.
  void driveFrom(std::set<std::string> products, std::function<std::optional<double>()> body);
  // Whether a sensor's "Product" is this text.
  bool hasProduct(const std::string& product) const;

  // For tests: clients ever created, and those not yet released.
  std::size_t clientsCreated() const;
  std::size_t liveClients() const;

 private:
  mutable std::mutex mutex_;
  Timeline time_;
  SimHIDSetup setup_;
  std::map<HIDClient, std::optional<Dict>> clients_;  // with the matching set on each
  HIDClient next_ = 1;
  std::set<std::string> driven_;
  std::function<std::optional<double>()> body_;
};

}  // namespace pendra::platform::sim
