// A fan curve on a Linux pwm fixture tree: the test writes the temperature
// file, the curve's target goes through the kernel's fan control (the pwm
// duty steered toward the target), and a stand-in fan turns at the speed its
// duty gives. The duty follows the temperature up and back down.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "fanhelper/curve.h"
#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcclient.h"
#include "hw/smcfans.h"
#include "platform/linux/native.h"
#include "tests/linux/fantree.h"

namespace pendra::platform::kernel {
namespace {

using testing::FanTree;

constexpr const char* kNct = "sys/class/hwmon/hwmon0/";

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

}  // namespace
}  // namespace pendra::platform::kernel
