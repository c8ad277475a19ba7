// A fan curve in a closed loop on the simulated machine's thermal model: the
// fans cool the machine whose temperature the curve follows. Minutes of
// machine time on a clock the test moves, one curve step a second.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "fanhelper/curve.h"
#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcclient.h"
#include "tests/support/simulated.h"
#include "tests/support/twofans.h"

namespace pendra::fanhelper {
namespace {

namespace lim = curvelimits;

struct Tick {
  double t;
  double celsius;
  std::vector<double> targets;
  std::vector<double> wanted;  // the curve's speed after the hysteresis
  std::vector<double> atReading;  // the curve's speed at the reading itself
};

// Follows `curve` on the machine for `seconds`, as the daemon would: read
// the sensor, step every fan, write the targets.
std::vector<Tick> closedLoop(const Curve& curve, double watts, int seconds) {
  auto m = testing::simulated(testing::twoFanThermalMachine(watts));
  auto& smc = *m.p.smc;
  const auto conn = hw::smcOpen(smc);
  EXPECT_TRUE(conn);
  if (!conn) return {};
  // Manual mode as the daemon takes it: the unlock key, then each mode key
  // until it reads back (the mode keys refuse twice).
  hw::smcWriteNumber(smc, *conn, "Ftst", 1);
  for (const char* mode : {"F0md", "F1md"})
    for (int i = 0; i < 3; ++i) hw::smcWriteNumber(smc, *conn, mode, 1);
  std::vector<FanRange> ranges;
  std::vector<CurveFollower> fans;
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const FanRange r{*hw::smcNumber(smc, *conn, ("F" + n + "Mn").c_str()),
                     *hw::smcNumber(smc, *conn, ("F" + n + "Mx").c_str())};
    ranges.push_back(r);
    fans.push_back(startFollower(curve, *hw::smcNumber(smc, *conn, ("F" + n + "Ac").c_str()), r, m.clock->now()));
  }
  std::vector<Tick> ticks;
  const double t0 = m.clock->now();
  for (int s = 0; s <= seconds; ++s) {
    const auto celsius = hw::hidCelsius(*m.p.hid);
    Tick tick{m.clock->now() - t0, celsius.value_or(-1), {}, {}, {}};
    for (std::size_t i = 0; i < 2; ++i) {
      step(curve, fans[i], celsius, ranges[i], m.clock->now());
      hw::smcWriteNumber(smc, *conn, ("F" + std::to_string(i) + "Tg").c_str(), fans[i].target);
      tick.targets.push_back(fans[i].target);
      tick.wanted.push_back(fans[i].wanted);
      tick.atReading.push_back(curveRpm(curve, tick.celsius, ranges[i]));
    }
    ticks.push_back(tick);
    m.clock->advance(1);
  }
  smc.close(*conn);
  return ticks;
}

Curve loopCurve(double hysteresis) {
  Curve c;
  c.points = {{40, 1200}, {55, 2400}, {75, 5200}};
  c.hysteresis = hysteresis;
  return c;
}

struct LoopCase {
  const char* name;
  double watts;  // from 120 seconds
  double hysteresis;
};

class ClosedLoop : public ::testing::TestWithParam<LoopCase> {};

// The settling time the docs give: within 50 rpm of the curve's speed for
// the temperature 90 seconds after a step in heat, at the default slew and
// interval, on this machine (a time constant of about 40 to 80 seconds).
constexpr double kSettleSeconds = 90;

TEST_P(ClosedLoop, AHeatStepMovesTheTargetNoFasterThanTheSlewAndSettlesOnTheCurve) {
  const auto& p = GetParam();
  const Curve c = loopCurve(p.hysteresis);
  const auto ticks = closedLoop(c, p.watts, 900);
  ASSERT_FALSE(ticks.empty());
  const FanRange r0{1200, 5779}, r1{1200, 6241};
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    for (std::size_t f = 0; f < 2; ++f) {
      const double dt = ticks[i].t - ticks[i - 1].t;
      EXPECT_LE(std::fabs(ticks[i].targets[f] - ticks[i - 1].targets[f]), c.slew * dt + 1e-9)
          << "fan " << f << " at " << ticks[i].t;
      const FanRange& r = f == 0 ? r0 : r1;
      EXPECT_GE(ticks[i].targets[f], r.minRpm);
      EXPECT_LE(ticks[i].targets[f], r.maxRpm);
    }
  }
  // Settled before the step, and again within the settling time after it,
  // and from then on: within 50 rpm of the curve's speed (after the
  // hysteresis; without one, at the reading itself).
  for (const Tick& tick : ticks) {
    const bool settling = tick.t < 60 || (tick.t >= 120 && tick.t < 120 + kSettleSeconds);
    if (settling) continue;
    for (std::size_t f = 0; f < 2; ++f) {
      EXPECT_NEAR(tick.targets[f], tick.wanted[f], 50) << "fan " << f << " at " << tick.t << " s";
      if (p.hysteresis == 0) {
        EXPECT_NEAR(tick.targets[f], tick.atReading[f], 50) << "fan " << f << " at " << tick.t;
      }
    }
  }
  // The step did heat the machine and move the fans.
  EXPECT_GT(ticks.back().celsius, ticks[119].celsius + 3);
  EXPECT_GT(ticks.back().targets[0], ticks[119].targets[0] + 300);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedLoop,
                         ::testing::Values(LoopCase{"ModerateNoHysteresis", 30, 0},
                                           LoopCase{"ModerateDefaultHysteresis", 30, lim::kDefaultHysteresis},
                                           LoopCase{"Heavy", 60, lim::kDefaultHysteresis}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pendra::fanhelper
