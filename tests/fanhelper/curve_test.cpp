// The fan curve on its own: the request read strictly, the speed at a
// temperature, and a fan following it with hysteresis, slew and a minimum
// interval, on a clock the test drives.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fanhelper/curve.h"
#include "fanhelper/curvewire.h"

namespace pendra::fanhelper {
namespace {

using nlohmann::json;
namespace lim = curvelimits;

// Tests the curve code from its smallest parts up: tables of cases pin the pure lookups curveRpm,
// curveRpmUnread and nextAnchor, then startFollower and step are run over time, and last readCurve
// is fed JSON text. Time is a plain number passed to startFollower and step, so an hour of
// following needs no waiting. A CurveFollower carries the state from one step to the next, so a
// run starts one and then steps it with the same curve and range. The curves and this range are
// shared constants; a test that needs other settings changes its own copy.
const FanRange kRange{1200, 6000};

// Sets the points and leaves unit, hysteresis, slew and interval at the defaults of Curve, so a
// changed default reaches the tests that build on this.
Curve rpmCurve(std::vector<CurvePoint> points) {
  Curve c;
  c.points = std::move(points);
  return c;
}

// ---- The speed at a temperature.

struct SpeedCase {
  const char* name;
  Curve curve;
  FanRange range;
  double celsius;
  // The speed expected after the curve's value has been held to `range`, not the raw value on the
  // curve.
  double rpm;
};

class CurveSpeed : public ::testing::TestWithParam<SpeedCase> {};

// Between two points the speed is linear. On kThree, 50 degrees is halfway from 40 to 60, so 1500
// + 0.5 * 1000 = 2000. Outside the points the nearest end's speed holds; nothing is extrapolated.
TEST_P(CurveSpeed, InterpolatedAndHeldWithinTheRange) {
  const auto& p = GetParam();
  EXPECT_DOUBLE_EQ(curveRpm(p.curve, p.celsius, p.range), p.rpm);
}

const Curve kThree = rpmCurve({{40, 1500}, {60, 2500}, {80, 5500}});
// A fraction counts from the fan's minimum to its maximum, not from zero. At 70 degrees 0.5 gives
// 1200 + 0.5 * 4800 = 3600 on kRange, and 1500 on a fan of 1000 to 2000, so one curve suits unlike
// fans.
Curve fractions() {
  Curve c = rpmCurve({{50, 0}, {70, 0.5}, {90, 1}});
  c.unit = CurveUnit::fraction;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CurveSpeed,
    ::testing::Values(SpeedCase{"BelowTheFirstPoint", kThree, kRange, 10, 1500},
                      SpeedCase{"AtTheFirstPoint", kThree, kRange, 40, 1500},
                      SpeedCase{"WithinTheFirstSegment", kThree, kRange, 50, 2000},
                      SpeedCase{"AtAMiddlePoint", kThree, kRange, 60, 2500},
                      SpeedCase{"WithinTheSecondSegment", kThree, kRange, 70, 4000},
                      SpeedCase{"AtTheLastPoint", kThree, kRange, 80, 5500},
                      SpeedCase{"AboveTheLastPoint", kThree, kRange, 119, 5500},
                      SpeedCase{"OnePointIsFlat", rpmCurve({{55, 3000}}), kRange, 90, 3000},
                      SpeedCase{"HeldToTheMinimum", rpmCurve({{40, 0}, {80, 3000}}), kRange, 40, 1200},
                      SpeedCase{"HeldToTheMaximum", rpmCurve({{40, 3000}, {80, 9000}}), kRange, 80, 6000},
                      SpeedCase{"HeldToASmallerFan", kThree, FanRange{1800, 4000}, 75, 4000},
                      SpeedCase{"InvertedRangeGivesItsMaximum", kThree, FanRange{3000, 2000}, 60, 2000},
                      SpeedCase{"FractionAtZero", fractions(), kRange, 20, 1200},
                      SpeedCase{"FractionMidway", fractions(), kRange, 70, 3600},
                      SpeedCase{"FractionBetween", fractions(), kRange, 80, 4800},
                      SpeedCase{"FractionFull", fractions(), kRange, 100, 6000},
                      SpeedCase{"FractionOfAnotherFan", fractions(), FanRange{1000, 2000}, 70, 1500}),
    [](const auto& param) { return std::string(param.param.name); });

// With no temperature the last point's speed is used, still passed through unit and range:
// fraction 1 of a fan from 1000 to 2000 is 2000. Being a plain TEST it runs in the suite
// CurveSpeed, while the cases above run as Cases/CurveSpeed, so the two do not clash.
TEST(CurveSpeed, UnreadGivesTheHottestPointsSpeed) {
  EXPECT_DOUBLE_EQ(curveRpmUnread(kThree, kRange), 5500);
  EXPECT_DOUBLE_EQ(curveRpmUnread(fractions(), FanRange{1000, 2000}), 2000);
}

// ---- Hysteresis alone.

struct AnchorCase {
  const char* name;
  // The temperature the curve is being followed at; empty before a first reading.
  std::optional<double> anchor;
  std::optional<double> celsius;
  double hysteresis;
  std::optional<double> next;
};

class Anchor : public ::testing::TestWithParam<AnchorCase> {};

// The anchor is the temperature that stands in for the reading, so that small falls do not move
// the fan. A rise replaces it whatever its size; a fall replaces it once it is at least the
// hysteresis.
TEST_P(Anchor, UpAtOnceDownOnlyPastTheHysteresis) {
  const auto& p = GetParam();
  EXPECT_EQ(nextAnchor(p.anchor, p.celsius, p.hysteresis), p.next);
}

// The bound is inclusive: from 60 with a hysteresis of 3, a reading of 57 moves the anchor and
// 57.01 does not. A fall that passes goes all the way to the reading, so 50 gives 50 and not 53.
// NaN counts as no reading; taken as an anchor it would make later comparisons false and hold the
// anchor there.
INSTANTIATE_TEST_SUITE_P(Cases, Anchor,
                         ::testing::Values(AnchorCase{"FirstReading", std::nullopt, 60, 3, 60},
                                           AnchorCase{"Rise", 60, 60.2, 3, 60.2},
                                           AnchorCase{"SmallFallHeld", 60, 58, 3, 60},
                                           AnchorCase{"FallJustShortHeld", 60, 57.01, 3, 60},
                                           AnchorCase{"FallOfTheHysteresis", 60, 57, 3, 57},
                                           AnchorCase{"FallBeyond", 60, 50, 3, 50},
                                           AnchorCase{"NoHysteresisFollows", 60, 59.9, 0, 59.9},
                                           AnchorCase{"UnreadKeeps", 60, std::nullopt, 3, 60},
                                           AnchorCase{"NaNKeeps", 60, std::nan(""), 3, 60},
                                           AnchorCase{"UnreadStaysUnknown", std::nullopt, std::nullopt, 3,
                                                      std::nullopt}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---- A fan following the curve, one step a second.

struct Followed {
  // Counts changes from `countFrom` on, whereas the two change lists below hold the whole run, so
  // their size can be larger than this.
  int changes = 0;
  std::vector<double> targets;      // one a second
  std::vector<double> changeTimes;
  // Runs parallel to changeTimes: entry i is the target set at changeTimes[i].
  std::vector<double> changeTargets;
};

// `celsius(t)` drives the temperature open loop for `seconds`, one step a second from t = 0.
template <class Temperature>
Followed follow(const Curve& curve, double startRpm, int seconds, Temperature celsius, int countFrom = 0) {
  Followed run;
  // Starts at time 0, the same time as the first step, so that step has no elapsed time to move
  // the target by.
  CurveFollower f = startFollower(curve, startRpm, kRange, 0);
  for (int t = 0; t <= seconds; ++t) {
    // step returns true when it moved the target, which is what makes a change here; a held target
    // still goes into `targets`.
    if (step(curve, f, celsius(t), kRange, t)) {
      if (t >= countFrom) ++run.changes;
      run.changeTimes.push_back(t);
      run.changeTargets.push_back(f.target);
    }
    run.targets.push_back(f.target);
  }
  return run;
}

// A sloped segment: 100 rpm a degree between 40 and 80 degrees.
const Curve kSlope = rpmCurve({{40, 1500}, {80, 5500}});

// An hour of a 60-second sine of plus and minus one degree around 60
// degrees, slew and interval at their defaults; changes counted after the
// first period.
Followed sineHour(double hysteresis) {
  Curve c = kSlope;
  c.hysteresis = hysteresis;
  // These two guard the premise: the counts expected by the Sine tests are meant for the default
  // slew and interval.
  EXPECT_EQ(c.slew, lim::kDefaultSlew);
  EXPECT_EQ(c.interval, lim::kDefaultInterval);
  const auto sine = [](int t) { return 60 + std::sin(2 * std::numbers::pi * t / 60.0); };
  // 3500 rpm is kSlope's speed at 60 degrees, 1500 + 20 * 100, so the run begins on the curve and
  // its changes come from the sine alone.
  return follow(c, 3500, 3600, sine, 60);
}

// The first peak lifts the anchor to 61 degrees. The trough at 59 is a fall of 2, less than 3, so
// the anchor stays and the wanted speed rests at 3600 rpm.
TEST(Sine, WideHysteresisStopsChangesAfterTheFirstPeriod) {
  const Followed r = sineHour(3);
  EXPECT_EQ(r.changes, 0);
  EXPECT_FALSE(r.changeTimes.empty()) << "the first period still follows the first rise";
}

// Counting from t = 60 leaves 59 periods up to 3600, so 120 asks for slightly more than two
// changes in each on average.
TEST(Sine, NoHysteresisChangesAtLeastTwiceAPeriod) {
  const Followed r = sineHour(0);
  EXPECT_GE(r.changes, 120);
  // Every period, not on average.
  for (int period = 1; period < 60; ++period) {
    int n = 0;
    // Adds 1 for each change inside the period. The end is exclusive, so a change on a boundary
    // belongs to the later period and is not counted twice.
    for (double t : r.changeTimes) n += t >= period * 60 && t < (period + 1) * 60;
    EXPECT_GE(n, 2) << "period " << period;
  }
}

// From a peak of 61 the anchor is held until the reading is down to 59.5, then follows the next
// rise at once. The fan still moves in both directions, but the start of each fall is skipped.
TEST(Sine, SomeHysteresisChangesLessThanNone) {
  const Followed none = sineHour(0), some = sineHour(1.5);
  EXPECT_LT(some.changes, none.changes);
  EXPECT_GT(some.changes, 0) << "a fall of 2 degrees passes a hysteresis of 1.5";
}

// ---- Slew, interval and range on steps of the temperature.

struct StepCase {
  const char* name;
  // In rpm per second.
  double slew;
  // The least number of seconds between two changes; 0 allows one at every step.
  double interval;
  double from, to;  // degrees, the step at t = 30
  // May lie outside kRange; the follower is then expected to begin at the nearer end.
  double startRpm;
};

class Steps : public ::testing::TestWithParam<StepCase> {};

// Each change is compared with the one before it, so the slew is judged over the whole time
// between them. With a slew of 20 and an interval of 10 seconds, a single change may be 200 rpm.
TEST_P(Steps, NeverFasterThanTheSlewNorMoreOftenThanTheInterval) {
  const auto& p = GetParam();
  Curve c = rpmCurve({{40, 800}, {50, 2000}, {70, 4500}, {85, 7000}});  // beyond the range at both ends
  c.slew = p.slew;
  c.interval = p.interval;
  c.hysteresis = 0;
  const Followed r = follow(c, p.startRpm, 600, [&](int t) { return t < 30 ? p.from : p.to; });
  // The starting speed is clamped as the follower clamps it. Otherwise the case starting at 9000
  // would count the drop to 6000 as part of its first change.
  double lastT = 0, lastTarget = clampToRange(p.startRpm, kRange);
  for (std::size_t i = 0; i < r.changeTimes.size(); ++i) {
    const double dt = r.changeTimes[i] - lastT, d = std::fabs(r.changeTargets[i] - lastTarget);
    EXPECT_LE(d, p.slew * dt + 1e-9) << "change " << i << " at " << r.changeTimes[i];
    // The first change has no earlier one to keep its distance from, so the interval does not bind
    // it.
    if (i > 0) {
      EXPECT_GE(dt, p.interval) << "change " << i;
    }
    lastT = r.changeTimes[i];
    lastTarget = r.changeTargets[i];
  }
  for (double t : r.targets) {
    EXPECT_GE(t, kRange.minRpm);
    EXPECT_LE(t, kRange.maxRpm);
  }
  // Settled on the curve's speed at the new temperature.
  EXPECT_NEAR(r.targets.back(), curveRpm(c, p.to, kRange), lim::kMinChange);
}

// A new case needs time to settle in the 570 seconds after the step. The slow one goes from 2000
// to 4500 rpm at 20 a second, 125 seconds. The fast one may cross the whole 4800 rpm range in one
// step. The last two keep 60 degrees throughout, a speed of 3250, and test the start alone.
INSTANTIATE_TEST_SUITE_P(Cases, Steps,
                         ::testing::Values(StepCase{"UpAtTheDefaults", lim::kDefaultSlew, lim::kDefaultInterval, 45,
                                                    80, 1400},
                                           StepCase{"DownAtTheDefaults", lim::kDefaultSlew, lim::kDefaultInterval,
                                                    84, 41, 5000},
                                           StepCase{"SlowSlewLongInterval", 20, 10, 50, 70, 2000},
                                           StepCase{"FastSlewEveryTick", 30000, 0, 40, 90, 1200},
                                           StepCase{"StartsOutsideTheRange", 100, 1, 60, 60, 9000},
                                           StepCase{"StartsBelowTheRange", 100, 1, 60, 60, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Follower, BeginsWhereTheFanIsNotWithAJump) {
  const Curve c = kSlope;
  CurveFollower f = startFollower(c, 2000, kRange, 100);
  EXPECT_FALSE(step(c, f, 80, kRange, 100));  // no time has passed
  EXPECT_DOUBLE_EQ(f.target, 2000);
  EXPECT_TRUE(step(c, f, 80, kRange, 101));   // the first change may come at once
  EXPECT_DOUBLE_EQ(f.target, 2000 + lim::kDefaultSlew);
  // `wanted` is the curve's full speed at 80 degrees straight away; the slew holds back `target`
  // alone.
  EXPECT_DOUBLE_EQ(f.wanted, 5500);
}

// The sensor never answers here, not even once, so there is no anchor to fall back on. Covering
// the 3500 rpm in 60 steps takes a slew of at least about 58 rpm a second; a lower default would
// fail this test.
TEST(Follower, UnreadTemperatureGoesToTheHottestPoint) {
  const Curve c = kSlope;
  CurveFollower f = startFollower(c, 2000, kRange, 0);
  for (int t = 1; t <= 60; ++t) step(c, f, std::nullopt, kRange, t);
  EXPECT_DOUBLE_EQ(f.target, 5500);
}

TEST(Follower, AClockThatGoesBackMovesNothing) {
  const Curve c = kSlope;
  CurveFollower f = startFollower(c, 2000, kRange, 100);
  step(c, f, 80, kRange, 102);
  const double before = f.target;
  // Time 50 is before both the start and the last step. A negative elapsed time must not turn into
  // a move, in either direction.
  EXPECT_FALSE(step(c, f, 80, kRange, 50));
  EXPECT_DOUBLE_EQ(f.target, before);
}

// ---- The request, read strictly.

struct ReadCase {
  const char* name;
  const char* members;  // of the request, after its "cmd"
  const char* reason;   // empty: accepted
};

// A curve request with these members.
json request(const std::string& members) {
  // The comma is added only when members follow, since JSON allows none before the closing brace
  // and json::parse would throw.
  return json::parse("{\"cmd\":\"curve\"" + std::string(members.empty() ? "" : ",") + members + "}");
}

class ReadCurve : public ::testing::TestWithParam<ReadCase> {};

// A read gives either a curve with an empty reason or a reason without a curve, and both halves
// are checked. The reason is compared whole, so rewording a message means changing its case here.
TEST_P(ReadCurve, AcceptedOrRefusedWithTheReason) {
  const auto& p = GetParam();
  const CurveRead r = readCurve(request(p.members));
  if (std::string(p.reason).empty()) {
    EXPECT_TRUE(r.curve) << r.reason;
    EXPECT_TRUE(r.reason.empty());
  } else {
    EXPECT_FALSE(r.curve);
    EXPECT_EQ(r.reason, p.reason);
  }
}

// EveryMember sits on the limits themselves, such as 120 degrees, 30000 rpm and a hysteresis of
// 20, to show they are inclusive; cases like TooHot and TooFast go just past them. Its fans, 1
// before 0, show that the list need not be sorted. Reasons name the member by its path and count
// from zero, so points[1] is the second point.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCurve,
    ::testing::Values(
        ReadCase{"OnePoint", R"("points":[{"celsius":50,"rpm":2000}])", ""},
        ReadCase{"Fractions", R"("points":[{"celsius":50,"fraction":0},{"celsius":80,"fraction":1}])",
                 ""},
        ReadCase{"EveryMember",
                 R"("fans":[1,0],"sensor":"PMU tdie1","points":[{"celsius":0,"rpm":0},{"celsius":120,"rpm":30000}],"hysteresis":20,"slew":1,"interval":60)",
                 ""},
        ReadCase{"ZeroHysteresisAndInterval",
                 R"("points":[{"celsius":50,"rpm":2000}],"hysteresis":0,"interval":0)", ""},
        ReadCase{"Missing", "", "points: missing"},
        ReadCase{"Empty", R"("points":[])", "points: expected at least one point"},
        ReadCase{"NotAnArray", R"("points":{"celsius":50,"rpm":2000})", "points: expected an array"},
        ReadCase{"Unsorted", R"("points":[{"celsius":60,"rpm":3000},{"celsius":50,"rpm":2000}])",
                 "points[1].celsius: below the point before (points go up in celsius)"},
        ReadCase{"NotDistinct", R"("points":[{"celsius":50,"rpm":2000},{"celsius":50,"rpm":3000}])",
                 "points[1].celsius: the same as the point before"},
        ReadCase{"TooHot", R"("points":[{"celsius":121,"rpm":2000}])",
                 "points[0].celsius: expected 0 to 120 degrees Celsius"},
        ReadCase{"BelowZero", R"("points":[{"celsius":-1,"rpm":2000}])",
                 "points[0].celsius: expected 0 to 120 degrees Celsius"},
        ReadCase{"CelsiusAsText", R"("points":[{"celsius":"50","rpm":2000}])",
                 "points[0].celsius: expected a number"},
        ReadCase{"NoCelsius", R"("points":[{"rpm":2000}])", "points[0].celsius: missing"},
        ReadCase{"TooFast", R"("points":[{"celsius":50,"rpm":30001}])",
                 "points[0].rpm: expected 0 to 30000 rpm"},
        ReadCase{"NegativeRpm", R"("points":[{"celsius":50,"rpm":-5}])",
                 "points[0].rpm: expected 0 to 30000 rpm"},
        ReadCase{"FractionAboveOne", R"("points":[{"celsius":50,"fraction":1.5}])",
                 "points[0].fraction: expected 0 to 1 of the range"},
        ReadCase{"BothSpeeds", R"("points":[{"celsius":50,"rpm":2000,"fraction":0.5}])",
                 "points[0]: expected one of rpm and fraction"},
        ReadCase{"NoSpeed", R"("points":[{"celsius":50}])",
                 "points[0]: expected one of rpm and fraction"},
        ReadCase{"Mixed", R"("points":[{"celsius":50,"rpm":2000},{"celsius":60,"fraction":0.5}])",
                 "points[1]: points mix rpm and fraction"},
        ReadCase{"MisspeltSpeed", R"("points":[{"celsius":50,"rmp":2000}])",
                 "points[0].rmp: not a member of a point"},
        ReadCase{"PointNotAnObject", R"("points":[[50,2000]])", "points[0]: expected an object"},
        ReadCase{"MisspeltMember",
                 R"("points":[{"celsius":50,"rpm":2000}],"hysterisis":3)",
                 "hysterisis: not a member of a curve request"},
        ReadCase{"HysteresisTooWide", R"("points":[{"celsius":50,"rpm":2000}],"hysteresis":21)",
                 "hysteresis: expected 0 to 20 degrees Celsius"},
        ReadCase{"HysteresisAsBoolean",
                 R"("points":[{"celsius":50,"rpm":2000}],"hysteresis":true)",
                 "hysteresis: expected a number"},
        ReadCase{"NoSlew", R"("points":[{"celsius":50,"rpm":2000}],"slew":0)",
                 "slew: expected 1 to 30000 rpm per second"},
        ReadCase{"IntervalTooLong", R"("points":[{"celsius":50,"rpm":2000}],"interval":61)",
                 "interval: expected 0 to 60 seconds"},
        ReadCase{"FansNotAList", R"("points":[{"celsius":50,"rpm":2000}],"fans":0)",
                 "fans: expected an array of fan indexes"},
        ReadCase{"NoFans", R"("points":[{"celsius":50,"rpm":2000}],"fans":[])",
                 "fans: expected at least one fan"},
        ReadCase{"FanEight", R"("points":[{"celsius":50,"rpm":2000}],"fans":[8])",
                 "fans[0]: expected 0 to 7"},
        ReadCase{"FanFraction", R"("points":[{"celsius":50,"rpm":2000}],"fans":[0.5])",
                 "fans[0]: expected a whole number"},
        ReadCase{"FanObject", R"("points":[{"celsius":50,"rpm":2000}],"fans":[{"index":0}])",
                 "fans[0]: expected a whole number"},
        ReadCase{"FanTwice", R"("points":[{"celsius":50,"rpm":2000}],"fans":[1,1])",
                 "fans[1]: fan 1 named twice"},
        ReadCase{"SensorEmpty", R"("points":[{"celsius":50,"rpm":2000}],"sensor":"")",
                 "sensor: expected the name of a temperature sensor"},
        ReadCase{"SensorNumber", R"("points":[{"celsius":50,"rpm":2000}],"sensor":3)",
                 "sensor: expected the name of a temperature sensor"}),
    [](const auto& param) { return std::string(param.param.name); });

// The temperatures climb by one degree from 20, so they are sorted and distinct and the number of
// points is the one thing left to refuse. That holds up to 101 points, where the last reaches the
// limit of 120 degrees.
std::string pointsText(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i)
    text += (i ? "," : "") + json{{"celsius", 20 + static_cast<double>(i)}, {"rpm", 2000}}.dump();
  return R"("points":[)" + text + "]";
}

TEST(ReadCurve, AtMostTheDocumentedNumberOfPoints) {
  EXPECT_TRUE(readCurve(request(pointsText(lim::kMaxPoints))).curve);
  const CurveRead over = readCurve(request(pointsText(lim::kMaxPoints + 1)));
  EXPECT_FALSE(over.curve);
  EXPECT_EQ(over.reason, "points: more than " + std::to_string(lim::kMaxPoints));
}

TEST(ReadCurve, DefaultsAndWhatWasGiven) {
  const auto plain = readCurve(request(R"("points":[{"celsius":50,"rpm":2000}])")).curve;
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->hysteresis, lim::kDefaultHysteresis);
  EXPECT_EQ(plain->slew, lim::kDefaultSlew);
  EXPECT_EQ(plain->interval, lim::kDefaultInterval);
  // Fans and sensor stay empty when not given, so a caller can tell an unnamed fan or sensor from
  // a named one.
  EXPECT_FALSE(plain->fans);
  EXPECT_FALSE(plain->sensor);
  EXPECT_EQ(plain->unit, CurveUnit::rpm);

  const auto given = readCurve(request(
                                   R"("fans":[1],"sensor":"PMU tdie1","points":[{"celsius":45,"fraction":0.25}],"hysteresis":1.5,"slew":120,"interval":5)"))
                         .curve;
  ASSERT_TRUE(given);
  EXPECT_EQ(given->fans, std::vector<int>{1});
  EXPECT_EQ(given->sensor, "PMU tdie1");
  EXPECT_EQ(given->unit, CurveUnit::fraction);
  EXPECT_EQ(given->points.size(), 1u);
  EXPECT_EQ(given->points[0].celsius, 45);
  // The speed is kept as it was sent, 0.25 and not an rpm; it has a meaning only together with
  // `unit`, and curveRpm turns it into rpm for a given fan's range.
  EXPECT_EQ(given->points[0].speed, 0.25);
  EXPECT_EQ(given->hysteresis, 1.5);
  EXPECT_EQ(given->slew, 120);
  EXPECT_EQ(given->interval, 5);
}

// The name is cut to its first 64 characters plus three dots, so a request cannot make the reply
// grow with it. The request also lacks points, yet the reason is the unknown member, so that is
// reported ahead of the missing points.
TEST(ReadCurve, ALongMisspeltNameIsQuotedShort) {
  const std::string name(1000, 'x');
  const CurveRead r = readCurve(json{{"cmd", "curve"}, {name, 1}});
  EXPECT_EQ(r.reason, std::string(64, 'x') + "...: not a member of a curve request");
}

}  // namespace
}  // namespace pendra::fanhelper
