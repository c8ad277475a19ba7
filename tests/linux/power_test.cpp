// logind's sleep and shutdown notices through sd-bus, on a private bus with
// a mock of logind: the fans of a fixture tree go back to their original
// mode before the delay inhibitor is closed, within logind's delay, and a
// wake takes a new inhibitor. Signals from anyone but logind are not heard.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "fanhelper/controller.h"
#include "fanhelper/protocol.h"
#include "platform/linux/power.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/native.h"
#include "platform/linux/smc.h"
#include "tests/linux/fantree.h"
#include "tests/linux/logindmock.h"

namespace pendra::platform::kernel {
namespace {

using testing::FanTree;
using testing::LogindMock;
using namespace std::chrono_literals;

// logind's InhibitDelayMaxSec unless configured otherwise: it waits no longer.
constexpr auto kInhibitDelay = 5s;
constexpr const char* kEnable = "sys/class/hwmon/hwmon0/pwm1_enable";

struct PowerMachine {
  FanTree tree{"fans-pwm"};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  fanhelper::Controller controller{
      linuxPlatform(tree.root(), clock, [](const std::string&) { return std::nullopt; }, tree.saved()), clock,
      [c = clock](double s) { c->advance(s); }};
  bool manual() {
    return controller.sync([&] { return controller.apply({{0, 2000}, {1, 2000}}).ok; });
  }
  std::optional<std::string> revertReason() {
    return controller.sync([&]() -> std::optional<std::string> {
      const auto& r = controller.lastRevert();
      return r ? std::optional<std::string>(r->reason) : std::nullopt;
    });
  }
};

TEST(LogindNotices, ComingSleepOrPowerOffHandsTheFansBackThenClosesTheInhibitor) {
  struct Case {
    const char* signal;
  };
  for (const Case c : {Case{"PrepareForSleep"}, Case{"PrepareForShutdown"}}) {
    SCOPED_TRACE(c.signal);
    LogindMock logind;
    PowerMachine m;
    auto events = std::make_shared<LinuxPowerEvents>(logind.address());
    ASSERT_TRUE(m.controller.registerSleep(events));
    EXPECT_EQ(logind.inhibitors(), 1);
    ASSERT_TRUE(m.manual());
    ASSERT_EQ(m.tree.read(kEnable), "1");

    logind.emit(c.signal, true);
    // The fans must be back by the time logind sees the inhibitor gone.
    EXPECT_TRUE(LogindMock::eventually([&] { return logind.inhibitors() == 0; }, kInhibitDelay));
    EXPECT_EQ(m.tree.read(kEnable), "5");
    EXPECT_EQ(m.tree.read("sys/class/hwmon/hwmon0/pwm2_enable"), "2");
    EXPECT_EQ(m.revertReason(), "sleep");
    EXPECT_FALSE(events->inhibiting());

    const auto manualReply = [&] {
      return nlohmann::json::parse(fanhelper::handle(m.controller, R"({"cmd":"manual","rpm":2000})"));
    };
    EXPECT_EQ(manualReply()["code"], "SLEEP_HOLD");

    // Woken, or the power-off called off: a new inhibitor for the next time,
    // and the fans may be taken again either way.
    // (logind counts it a moment before its answer reaches the source.)
    logind.emit(c.signal, false);
    EXPECT_TRUE(LogindMock::eventually([&] { return logind.inhibitors() == 1 && events->inhibiting(); }));
    EXPECT_TRUE(LogindMock::eventually([&] { return manualReply()["ok"] == true; }));
  }
}

TEST(LogindNotices, ASignalFromAnyoneButLogindIsNotHeard) {
  LogindMock logind;
  std::mutex mutex;
  std::vector<std::uint32_t> heard;
  LinuxPowerEvents events(logind.address());
  ASSERT_TRUE(events.registerForSystemPower([&](std::uint32_t type, std::uintptr_t) {
    std::lock_guard<std::mutex> hold(mutex);
    heard.push_back(type);
  }));
  // Another peer on the bus sends logind's signal under its own name.
  sd_bus* other = nullptr;
  ASSERT_GE(sd_bus_new(&other), 0);
  ASSERT_GE(sd_bus_set_address(other, logind.address().c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(other, 1), 0);
  ASSERT_GE(sd_bus_start(other), 0);
  EXPECT_GE(sd_bus_emit_signal(other, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                               "PrepareForSleep", "b", 1),
            0);
  sd_bus_flush(other);
  // Then logind's own wake notice, which is heard: by then the other was not.
  logind.emit("PrepareForSleep", false);
  EXPECT_TRUE(LogindMock::eventually([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return !heard.empty();
  }));
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(heard, std::vector<std::uint32_t>{kSystemHasPoweredOn});
  EXPECT_EQ(logind.inhibitors(), 1);
  sd_bus_flush_close_unref(other);
}

TEST(LogindNotices, WithoutABusThereAreNoNotices) {
  testing::TempFolder folder;
  LinuxPowerEvents events("unix:path=" + folder.file("bus"));
  EXPECT_FALSE(events.registerForSystemPower([](std::uint32_t, std::uintptr_t) {}));
  EXPECT_FALSE(events.inhibiting());
}

}  // namespace
}  // namespace pendra::platform::kernel
