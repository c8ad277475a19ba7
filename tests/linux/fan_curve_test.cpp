// A fan curve on a Linux pwm fixture tree: the test writes the temperature
// file, the curve's target goes through the kernel's fan control (the pwm
// duty steered toward the target), and a stand-in fan turns at the speed its
// duty gives. The duty follows the temperature up and back down.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "fanhelper/controller.h"
#include "fanhelper/curve.h"
#include "fanhelper/protocol.h"
#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcclient.h"
#include "hw/smcfans.h"
#include "platform/linux/native.h"
#include "tests/linux/fantree.h"

namespace pendra::platform::kernel {
namespace {

using testing::FanTree;

using testing::kNct;

std::string file(const char* name) { return std::string(kNct) + name; }

TEST(FanCurve, ThePwmDutyFollowsTheTemperatureFile) {
  FanTree tree("fans-pwm");
  auto clock = std::make_shared<ManualClock>(100.0);
  Platform p = linuxPlatform(tree.root(), clock, [](const std::string&) { return std::nullopt; }, tree.saved());
  auto& smc = *p.smc;
  const auto conn = hw::smcOpen(smc);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(hw::smcWriteNumber(smc, *conn, "F0md", 1));
  EXPECT_EQ(tree.read(file("pwm1_enable")), "1");
  const auto fan = hw::readFan(smc, *conn, 0, hw::WithoutSpeed::Standing);
  ASSERT_TRUE(fan);
  const fanhelper::FanRange range{fan->minRpm, fan->maxRpm};

  fanhelper::Curve curve;
  curve.points = {{40, 1500}, {70, 4500}};
  curve.hysteresis = 1;
  fanhelper::CurveFollower follower =
      fanhelper::startFollower(curve, fan->rpm, range, clock->now());

  // The fan turns at 20 rpm a step of duty, as a fan's curve of speed might.
  const auto fanTurns = [&] {
    const int duty = std::stoi(tree.read(file("pwm1")));
    tree.write(file("fan1_input"), std::to_string(20 * duty));
  };
  // Seconds at each temperature, the duty at the end of each.
  struct Phase {
    double celsius;
    int seconds;
  };
  const Phase phases[] = {{45, 60}, {65, 90}, {42, 90}};
  std::vector<int> duties;
  for (const Phase& phase : phases) {
    tree.write(file("temp1_input"), std::to_string(std::lround(phase.celsius * 1000)));
    for (int s = 0; s < phase.seconds; ++s) {
      clock->advance(1);
      const auto celsius = hw::hidCelsius(*p.hid);
      ASSERT_TRUE(celsius);
      EXPECT_NEAR(*celsius, phase.celsius, 1e-9);
      fanhelper::step(curve, follower, celsius, range, clock->now());
      hw::smcWriteNumber(smc, *conn, "F0Tg", follower.target);
      fanTurns();
    }
    duties.push_back(std::stoi(tree.read(file("pwm1"))));
    // The fan ends near the curve's speed for the temperature.
    EXPECT_NEAR(20.0 * duties.back(), fanhelper::curveRpm(curve, phase.celsius, range), 200) << phase.celsius;
  }
  EXPECT_GT(duties[1], duties[0] + 50);
  EXPECT_LT(duties[2], duties[1] - 50);

  // Handed back: the driver's own mode again.
  ASSERT_TRUE(hw::smcWriteNumber(smc, *conn, "F0md", 0));
  EXPECT_EQ(tree.read(file("pwm1_enable")), "5");
  smc.close(*conn);
}

// The same through the daemon's controller: a "curve" request, a heartbeat
// and a watchdog tick a second.
TEST(FanCurve, TheDaemonsCurveSteersThePwmDuty) {
  FanTree tree("fans-pwm");
  auto clock = std::make_shared<ManualClock>(100.0);
  fanhelper::Controller controller(
      linuxPlatform(tree.root(), clock, [](const std::string&) { return std::nullopt; }, tree.saved()), clock,
      [c = clock](double s) { c->advance(s); });
  const auto request = [&](const char* line) { return fanhelper::handle(controller, line); };
  tree.write(file("temp1_input"), "45000");
  const std::string taken =
      request(R"({"cmd":"curve","fans":[0],"points":[{"celsius":40,"rpm":1500},{"celsius":70,"rpm":4500}],"hysteresis":1})");
  ASSERT_NE(taken.find(R"("mode":"curve")"), std::string::npos) << taken;
  EXPECT_EQ(tree.read(file("pwm1_enable")), "1");
  const auto run = [&](const char* milli, int seconds) {
    tree.write(file("temp1_input"), milli);
    for (int s = 0; s < seconds; ++s) {
      clock->advance(1);
      request(R"({"cmd":"ping"})");
      controller.watchdog();
      tree.write(file("fan1_input"), std::to_string(20 * std::stoi(tree.read(file("pwm1")))));
    }
    return std::stoi(tree.read(file("pwm1")));
  };
  const int cool = run("45000", 60), hot = run("65000", 90), cooler = run("42000", 90);
  EXPECT_NEAR(20.0 * hot, 4000, 200);  // the curve's speed at 65 degrees, within the steering's band
  EXPECT_GT(hot, cool + 50);
  EXPECT_LT(cooler, hot - 50);
  EXPECT_EQ(tree.read(file("pwm2_enable")), "2") << "fan 1 was not named";
  request(R"({"cmd":"auto"})");
  EXPECT_EQ(tree.read(file("pwm1_enable")), "5");
}

}  // namespace
}  // namespace pendra::platform::kernel
