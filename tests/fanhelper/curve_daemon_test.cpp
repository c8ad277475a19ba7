// The controller's curves: a "curve" taken like a "manual" and held by the
// lease, every tick stepping it on; refused curves changing nothing; the
// holds and releases ending it; and a closed loop on the thermal model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fanhelper/protocol.h"
#include "platform/power.h"
#include "tests/fanhelper/rig.h"

namespace pendra::testing {
namespace {

const char* kCurve = R"({"cmd":"curve","points":[{"celsius":40,"rpm":1500},{"celsius":80,"rpm":5500}]})";

json fanOf(const json& status, int index) {
  for (const auto& f : status.at("fans"))
    if (f.at("index") == index) return f;
  return json();
}

struct CurveRefusal {
  const char* name;
  const char* line;
  const char* reason;
};

class CurveRefused : public ::testing::TestWithParam<CurveRefusal> {};

TEST_P(CurveRefused, BadRequestWithTheReasonAndNothingChanged) {
  Rig rig;
  rig.heat->celsius = 60;
  const json reply = rig.request(GetParam().line);
  EXPECT_EQ(reply, (json{{"ok", false}, {"code", "BAD_REQUEST"}, {"reason", GetParam().reason}}));
  EXPECT_TRUE(rig.log->writtenKeys().empty());
  const json status = rig.request(R"({"cmd":"status"})");
  EXPECT_EQ(status.at("manual"), false);
  EXPECT_EQ(fanOf(status, 0).at("mode"), "automatic");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurveRefused,
    ::testing::Values(
        CurveRefusal{"Unsorted", R"({"cmd":"curve","points":[{"celsius":60,"rpm":3000},{"celsius":50,"rpm":2000}]})",
                "points[1].celsius: below the point before (points go up in celsius)"},
        CurveRefusal{"Empty", R"({"cmd":"curve","points":[]})", "points: expected at least one point"},
        CurveRefusal{"OutOfRange", R"({"cmd":"curve","points":[{"celsius":130,"rpm":3000}]})",
                "points[0].celsius: expected 0 to 120 degrees Celsius"},
        CurveRefusal{"TooMany",
                R"({"cmd":"curve","points":[{"celsius":1,"rpm":1},{"celsius":2,"rpm":1},{"celsius":3,"rpm":1},{"celsius":4,"rpm":1},{"celsius":5,"rpm":1},{"celsius":6,"rpm":1},{"celsius":7,"rpm":1},{"celsius":8,"rpm":1},{"celsius":9,"rpm":1},{"celsius":10,"rpm":1},{"celsius":11,"rpm":1},{"celsius":12,"rpm":1},{"celsius":13,"rpm":1},{"celsius":14,"rpm":1},{"celsius":15,"rpm":1},{"celsius":16,"rpm":1},{"celsius":17,"rpm":1}]})",
                "points: more than 16"},
        CurveRefusal{"UnknownSensor", R"({"cmd":"curve","sensor":"GPU","points":[{"celsius":50,"rpm":2000}]})",
                "sensor: no sensor named \"GPU\" answers (there are: \"PMU tdie1\")"},
        CurveRefusal{"NoSuchFan", R"({"cmd":"curve","fans":[1,5],"points":[{"celsius":50,"rpm":2000}]})",
                "fans[1]: no fan 5 on this machine"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CurveLease, TakenThenSteppedEachTickNoFasterThanTheSlew) {
  Rig rig;
  rig.heat->celsius = 70;  // the curve asks 4500
  // Times on the controller's clock: the taking itself may pause for an unlock.
  double changedAt = rig.mono->now();
  const json taken = rig.request(kCurve);
  ASSERT_EQ(taken.at("ok"), true) << taken;
  EXPECT_EQ(taken.at("manual"), true);
  const json f0 = fanOf(taken, 0);
  EXPECT_EQ(f0.at("mode"), "curve");
  EXPECT_EQ(f0.at("curve").at("celsius"), 70);
  EXPECT_EQ(f0.at("curve").at("rpm"), 4500);
  double last = f0.at("target").get<double>();
  EXPECT_NEAR(last, 1250, 1) << "a curve begins where the fan is";
  bool changed = false;
  for (int s = 1; s <= 30; ++s) {
    rig.advance(1);
    rig.request(R"({"cmd":"ping"})");
    rig.c().watchdog();
    const double target = fanOf(rig.request(R"({"cmd":"status"})"), 0).at("target").get<double>();
    const double now = rig.mono->now();
    if (target != last) {
      // The slew over the time since the last change, at most one change per interval.
      EXPECT_LE(target - last, fanhelper::curvelimits::kDefaultSlew * (now - changedAt) + 1e-6) << s;
      if (changed) {
        EXPECT_GE(now - changedAt, fanhelper::curvelimits::kDefaultInterval - 1e-9) << s;
      }
      changed = true;
      changedAt = now;
    }
    last = target;
  }
  EXPECT_NEAR(last, 4500, 1);
  EXPECT_NEAR(rig.value("F0Tg").value_or(0), 4500, 1);
  EXPECT_NEAR(rig.value("F1Tg").value_or(0), 4500, 1);
}

TEST(CurveLease, AManualForOneFanEndsItsCurveAndAutoEndsThemAll) {
  Rig rig;
  rig.heat->celsius = 60;
  ASSERT_EQ(rig.request(kCurve).at("ok"), true);
  const json manual = rig.request(R"({"cmd":"manual","fans":[{"index":0,"rpm":2000}]})");
  EXPECT_EQ(fanOf(manual, 0).at("mode"), "manual");
  EXPECT_EQ(fanOf(manual, 0).at("target"), 2000);
  EXPECT_FALSE(fanOf(manual, 0).contains("curve"));
  EXPECT_EQ(fanOf(manual, 1).at("mode"), "curve");
  rig.advance(1);
  rig.c().watchdog();
  EXPECT_NEAR(rig.value("F0Tg").value_or(0), 2000, 1e-6) << "the manual target is not stepped";
  const json automatic = rig.request(R"({"cmd":"auto"})");
  EXPECT_EQ(automatic.at("manual"), false);
  for (int i : {0, 1}) EXPECT_EQ(fanOf(automatic, i).at("mode"), "automatic");
}

TEST(CurveLease, TheSameCurveAgainIsAHeartbeatNotARestart) {
  Rig rig;
  rig.heat->celsius = 70;
  ASSERT_EQ(rig.request(kCurve).at("ok"), true);
  for (int s = 0; s < 5; ++s) {
    rig.advance(1);
    rig.c().watchdog();
  }
  const double before = fanOf(rig.request(R"({"cmd":"status"})"), 0).at("target").get<double>();
  const double again = fanOf(rig.request(kCurve), 0).at("target").get<double>();
  EXPECT_EQ(again, before);
  EXPECT_GT(before, 1500);
}

struct Ending {
  const char* name;
  const char* reason;
};

class CurveEnds : public ::testing::TestWithParam<Ending> {};

// Each release hands the fans back and records why; heat and sleep then
// refuse a new curve as they refuse "manual".
TEST_P(CurveEnds, ByEveryReleaseOfTheLease) {
  Rig rig;
  rig.heat->celsius = 60;
  ASSERT_EQ(rig.request(kCurve).at("ok"), true);
  const std::string reason = GetParam().reason;
  if (reason == "thermal") {
    rig.heat->celsius = 95;
    rig.advance(1);
    rig.c().watchdog();
  } else if (reason == "heartbeat") {
    for (int s = 0; s < 9; ++s) {
      rig.advance(1);
      rig.c().watchdog();
    }
  } else {
    rig.c().powerCallback(platform::kSystemWillSleep, 0);
  }
  const json status = rig.request(R"({"cmd":"status"})");
  EXPECT_EQ(status.at("manual"), false);
  EXPECT_EQ(status.at("revert").at("reason"), reason);
  for (int i : {0, 1}) EXPECT_EQ(fanOf(status, i).at("mode"), "automatic");
  EXPECT_EQ(rig.value("F0md"), 0);
  const json again = rig.request(kCurve);
  const json expected = reason == "thermal" ? json("THERMAL_HOLD") : reason == "sleep" ? json("SLEEP_HOLD") : json();
  if (expected.is_null()) {
    EXPECT_EQ(again.at("ok"), true);
  } else {
    EXPECT_EQ(again.at("code"), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CurveEnds,
                         ::testing::Values(Ending{"Thermal", "thermal"}, Ending{"Heartbeat", "heartbeat"},
                                           Ending{"Sleep", "sleep"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Fans that do not take answer a curve as they answer "manual": NOT_TAKEN
// with the reason when none is taken, nothing left written, no curve held.
json lockedMode(json smc, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    smc["keys"][k]["writable"] = false;
    smc["keys"][k].erase("lock");
  }
  return smc;
}

struct NotTakenCase {
  const char* name;
  json smc;
  std::optional<std::string> reason;  // NOT_TAKEN's; absent: the curve is held
  std::vector<int> underCurve;
};

class CurveTaking : public ::testing::TestWithParam<NotTakenCase> {};

TEST_P(CurveTaking, AnsweredLikeAManual) {
  const auto& k = GetParam();
  Rig rig(k.smc);
  rig.heat->celsius = 60;
  const json reply = rig.request(kCurve);
  if (k.reason) {
    EXPECT_EQ(reply, (json{{"ok", false}, {"code", "NOT_TAKEN"}, {"installed", true}, {"reason", *k.reason}}));
    EXPECT_TRUE(rig.log->writes("F0Tg").empty());
    EXPECT_TRUE(rig.log->writes("F1Tg").empty());
    EXPECT_EQ(rig.value("Ftst"), 0);
  } else {
    EXPECT_EQ(reply.at("ok"), true) << reply;
  }
  // Ticks step only the curves that were taken, and write no other fan.
  for (int s = 0; s < 3; ++s) {
    rig.advance(1);
    rig.request(R"({"cmd":"ping"})");
    rig.c().watchdog();
  }
  const json status = rig.request(R"({"cmd":"status"})");
  std::vector<int> under;
  for (const auto& fan : status.at("fans")) {
    if (fan.at("mode") == "curve") {
      under.push_back(fan.at("index"));
      EXPECT_EQ(fan.at("manual"), true);
    } else {
      EXPECT_EQ(fan.at("mode"), "automatic");
      EXPECT_FALSE(fan.contains("curve"));
      EXPECT_TRUE(rig.log->writes(fan.at("index") == 0 ? "F0Tg" : "F1Tg").empty());
    }
  }
  EXPECT_EQ(under, k.underCurve);
  EXPECT_EQ(status.at("manual"), !k.underCurve.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurveTaking,
    ::testing::Values(NotTakenCase{"BothTaken", twoFans(), std::nullopt, {0, 1}},
                      NotTakenCase{"NeverUnlocks", lockedMode(twoFans(), {"F0md", "F1md"}), "LOCKED", {}},
                      NotTakenCase{"OneLockedBesideOneTaken", lockedMode(twoFans(), {"F1md"}), std::nullopt, {0}},
                      NotTakenCase{"WithoutControl",
                                   [] {
                                     json smc = twoFans();
                                     smc["keys"].erase("F0md");
                                     smc["keys"].erase("F1md");
                                     return smc;
                                   }(),
                                   "NO_CONTROL",
                                   {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CurveLease, RefusedAtNinetyFiveDegrees) {
  Rig rig;
  rig.heat->celsius = 97;
  EXPECT_EQ(rig.request(kCurve).at("code"), "THERMAL_HOLD");
  EXPECT_TRUE(rig.log->writtenKeys().empty());
}

// The time a heat step may take to settle the target within 50 rpm of the
// curve's speed (documented in docs/fan-curves.md).
constexpr int kSettle = 90;

// The daemon's own loop on the thermal model: a heat step at 120 seconds,
// a request a second as a host's heartbeat, a watchdog tick a second.
TEST(CurveLease, ClosedLoopOnTheThermalModel) {
  auto wall = std::make_shared<platform::ManualClock>(kWallStart);
  auto mono = std::make_shared<platform::ManualClock>(500.0);
  fanhelper::Controller c(simulated(twoFanThermalMachine(60), wall), mono, [](double) {});
  const auto request = [&](const char* line) { return json::parse(fanhelper::handle(c, line)); };
  ASSERT_EQ(request(R"({"cmd":"curve","points":[{"celsius":40,"rpm":1200},{"celsius":55,"rpm":2400},{"celsius":75,"rpm":5200}]})")
                .at("ok"),
            true);
  double last = 0;
  json status;
  // The figures of the loop: the last second the target was off the curve's
  // speed by more than 50 rpm, how far it went past the speed it settled
  // at, and how often it changed.
  int lastOff = 0, changes = 0, changesSettled = 0;
  double highest = 0, hottest = 0;
  for (int s = 1; s <= 600; ++s) {
    wall->advance(1);
    mono->advance(1);
    request(R"({"cmd":"ping"})");
    c.watchdog();
    status = request(R"({"cmd":"status"})");
    ASSERT_EQ(status.at("manual"), true) << s;
    const json f0 = fanOf(status, 0);
    const double target = f0.at("target").get<double>();
    if (s > 1) {
      // No faster than the slew: at most its interval's worth in one change.
      EXPECT_LE(std::fabs(target - last),
                fanhelper::curvelimits::kDefaultSlew * fanhelper::curvelimits::kDefaultInterval + 1e-6)
          << s;
      if (target != last) {
        ++changes;
        if (s >= 120 + kSettle) ++changesSettled;
      }
    }
    EXPECT_GE(target, f0.at("minRpm").get<double>());
    EXPECT_LE(target, f0.at("maxRpm").get<double>());
    if (std::fabs(target - f0.at("curve").at("rpm").get<double>()) > 50) lastOff = s;
    // Settled within the documented time of the step (as before it).
    if ((s >= 60 && s < 120) || s >= 120 + kSettle) {
      EXPECT_NEAR(target, f0.at("curve").at("rpm").get<double>(), 50) << s;
    }
    if (s >= 120) {
      highest = std::max(highest, target);
      hottest = std::max(hottest, status.at("celsius").get<double>());
    }
    last = target;
  }
  const double settledCelsius = status.at("celsius").get<double>();
  std::printf("closed loop: settled %d s after the step; target overshoot %.0f rpm (settled at %.0f); "
              "temperature overshoot %.2f C (settled at %.2f); %d target changes in 600 s (%.1f a minute), "
              "%d in the settled %d s\n",
              lastOff - 120, highest - last, last, hottest - settledCelsius, settledCelsius, changes,
              changes / 10.0, changesSettled, 600 - 120 - kSettle);
  EXPECT_LE(lastOff, 120 + kSettle);
  EXPECT_GT(status.at("celsius").get<double>(), 60);
  EXPECT_GT(last, 3000);
}

}  // namespace
}  // namespace pendra::testing
