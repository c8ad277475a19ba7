#pragma once
// A controller over the virtual SMC, with every SMC request logged, a
// thermometer the test sets, and clocks that move only when the test (or
// an unlock pause) moves them.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fanhelper/controller.h"
#include "fanhelper/protocol.h"
#include "hw/codecs.h"
#include "hw/smcclient.h"
#include "platform/sim/machine.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/simulated.h"
#include "tests/support/twofans.h"

namespace pendra::testing {

using nlohmann::json;

// Forwards to the device and remembers each request: its code, its key and,
// for a write, the value sent (taken or not). Opens can be refused.
class RequestLog final : public platform::SMCTransport {
 public:
  struct Request {
    std::uint8_t command = 0;
    std::string key;
    std::string type;
    hw::Bytes bytes;
  };

  explicit RequestLog(std::shared_ptr<platform::SMCTransport> device) : device_(std::move(device)) {}

  std::optional<std::uint32_t> openService(std::string_view className) override {
    if (refuseOpen) return std::nullopt;
    return device_->openService(className);
  }
  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const platform::SMCBlock& in,
                       platform::SMCBlock& out) override {
    const auto p = hw::fromBlock(in);
    Request r{p.data8, platform::smcCodeText(p.key), platform::smcCodeText(p.keyInfo.dataType), {}};
    if (p.data8 == platform::kSmcWriteBytes) r.bytes = hw::smcBytes(p, static_cast<int>(p.keyInfo.dataSize));
    requests.push_back(std::move(r));
    return device_->callStructMethod(connection, selector, in, out);
  }
  void close(std::uint32_t connection) override { device_->close(connection); }

  // The values written to a key, decoded by the type sent with them.
  std::vector<double> writes(const std::string& key) const {
    std::vector<double> values;
    for (const auto& r : requests) {
      if (r.command != platform::kSmcWriteBytes || r.key != key) continue;
      values.push_back(r.type == "flt " ? hw::flt(r.bytes) : static_cast<double>(r.bytes.empty() ? 0 : r.bytes[0]));
    }
    return values;
  }
  // Every key written, in order.
  std::vector<std::string> writtenKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : requests)
      if (r.command == platform::kSmcWriteBytes) keys.push_back(r.key);
    return keys;
  }
  std::size_t requestsFor(const std::string& key) const {
    std::size_t n = 0;
    for (const auto& r : requests) n += r.key == key ? 1u : 0u;
    return n;
  }

  std::vector<Request> requests;
  bool refuseOpen = false;

 private:
  std::shared_ptr<platform::SMCTransport> device_;
};

// One processor-class HID sensor at the temperature the test sets; none
// while it is unset.
class Thermometer final : public platform::HIDEvents {
 public:
  std::optional<double> celsius;

  bool hasFunction(std::string_view) override { return true; }
  std::optional<platform::HIDClient> createClient() override { return 1; }
  std::optional<std::vector<std::optional<platform::HIDService>>> copyServices(platform::HIDClient) override {
    std::vector<std::optional<platform::HIDService>> list;
    if (celsius) list.push_back(platform::HIDService{platform::Value(std::string("PMU tdie1")), celsius});
    return list;
  }
};

// The shared two-fan SMC, under the name these tests know it by.
inline json twoFans() { return twoFanSmc(); }

// 2025-01-31T12:34:56Z.
inline constexpr double kWallStart = 1738326896.0;

struct Rig {
  explicit Rig(const json& smc = twoFans(), fanhelper::Settings settings = {}) {
    platform::Platform p = simulated(json{{"smc", smc}}.dump(), wall);
    device = p.smc;
    log = std::make_shared<RequestLog>(p.smc);
    p.smc = log;
    p.hid = heat;
    controller = std::make_unique<fanhelper::Controller>(
        std::move(p), mono,
        [this](double seconds) {
          ++pauses;
          wall->advance(seconds);
          mono->advance(seconds);
        },
        settings);
  }

  fanhelper::Controller& c() { return *controller; }
  // One operation on the controller's queue.
  template <class F>
  auto on(F&& f) {
    return controller->sync(std::forward<F>(f));
  }
  json request(const std::string& line) { return json::parse(fanhelper::handle(*controller, line)); }
  // A key's value now, read beside the controller.
  std::optional<double> value(const char* key) {
    auto conn = hw::smcOpen(*device);
    if (!conn) return std::nullopt;
    auto v = hw::smcNumber(*device, *conn, key);
    device->close(*conn);
    return v;
  }
  void advance(double seconds) {
    wall->advance(seconds);
    mono->advance(seconds);
  }

  std::shared_ptr<platform::ManualClock> wall = std::make_shared<platform::ManualClock>(kWallStart);
  std::shared_ptr<platform::ManualClock> mono = std::make_shared<platform::ManualClock>(500.0);
  std::shared_ptr<Thermometer> heat = std::make_shared<Thermometer>();
  std::shared_ptr<platform::SMCTransport> device;
  std::shared_ptr<RequestLog> log;
  int pauses = 0;
  std::unique_ptr<fanhelper::Controller> controller;
};

}  // namespace pendra::testing
