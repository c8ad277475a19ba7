// The battery record from the first power source, the discharge power from
// the battery controller, and the two number conversions behind them.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "collector/samplers.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using platform::Value;

// Keeps only the platform from what simulated() returns; the rest of that result is gone when the
// call ends.
platform::Platform machine(const std::string& text) { return pendra::testing::simulated(text).p; }

// One internal battery whose description holds the given members.
std::string battery(const std::string& members) {
  // The type always comes first and the comma is added only when members follow, because JSON
  // allows no trailing comma. battery("") therefore gives a description holding the type alone,
  // which the OnlyTheType case relies on.
  return R"j({"powerSources": [{"description": {"Type": "InternalBattery")j" +
         (members.empty() ? "" : ", " + members) + "}}]}";
}

// A row pairs a machine's JSON with the record expected from it. An empty want means that no
// battery is reported at all, which differs from a Battery whose fields are empty. The values in
// Battery{...} stand for health, charge, charging, cycles and condition, in that order:
// Battery{91, 76, true, 212, "Good"} is 91 health and 76 charge.
struct BatteryCase {
  const char* name;
  std::string machine;
  std::optional<Battery> want;
};
// GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
// namespace as the struct. Without it, a failing case would be printed as raw bytes instead of its
// name.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

// Shared by two groups of cases: the plain power-source rules, and the layouts in which a battery
// controller supplies health and cycles.
class BatterySample : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(BatterySample, FromTheFirstSource) {
  const BatteryCase& c = GetParam();
  platform::Platform p = machine(c.machine);
  const auto b = batterySample(p);
  // Has to be an ASSERT: it leaves the test on a mismatch, so the lines below read c.want only
  // when both sides hold a record.
  ASSERT_EQ(b.has_value(), c.want.has_value());
  // Both sides are empty here, since the assertion above passed, and there are no fields to
  // compare.
  if (!b) return;
  EXPECT_EQ(b->health, c.want->health);
  EXPECT_EQ(b->charge, c.want->charge);
  EXPECT_EQ(b->charging, c.want->charging);
  EXPECT_EQ(b->cycles, c.want->cycles);
  EXPECT_EQ(b->condition, c.want->condition);
}

// Only the first source counts: a UPS in front hides the battery behind it, and a first source
// without a description ends the search. Health is "Max Capacity", and charge is "Current
// Capacity". The condition is the "BatteryHealth" text if there is one; otherwise health below 80
// gives "Service" (79 does, 80 does not) and anything else, a missing health included, gives
// "Normal". Whole numbers are accepted in whatever kind they arrive, so 3.0 cycles read as 3,
// while 76.5, "70" and true count as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatterySample,
    ::testing::Values(
        BatteryCase{"NoListCanBeHad", "{}", std::nullopt},
        BatteryCase{"DesktopWithoutSources", R"j({"powerSources": []})j", std::nullopt},
        BatteryCase{"UpsListedBeforeTheBattery",
                    R"j({"powerSources": [{"description": {"Type": "UPS", "Current Capacity": 100}},
                        {"description": {"Type": "InternalBattery", "Current Capacity": 76}}]})j",
                    std::nullopt},
        BatteryCase{"FirstSourceWithoutDescription",
                    R"j({"powerSources": [{}, {"description": {"Type": "InternalBattery"}}]})j", std::nullopt},
        BatteryCase{"EmptyDescription", R"j({"powerSources": [{"description": {}}]})j", std::nullopt},
        BatteryCase{"TypeNotText", R"j({"powerSources": [{"description": {"Type": 1, "Current Capacity": 5}}]})j",
                    std::nullopt},
        BatteryCase{"TypeCaseMatters", R"j({"powerSources": [{"description": {"Type": "internalbattery"}}]})j",
                    std::nullopt},
        BatteryCase{"EveryKey",
                    battery(R"j("Current Capacity": 76, "Max Capacity": 91, "Is Charging": true, "CycleCount": 212,
                                "BatteryHealth": "Good")j"),
                    Battery{91, 76, true, 212, "Good"}},
        BatteryCase{"OnlyTheType", battery(""), Battery{std::nullopt, std::nullopt, false, std::nullopt, "Normal"}},
        BatteryCase{"MaxCapacity79NeedsService", battery(R"j("Max Capacity": 79)j"),
                    Battery{79, std::nullopt, false, std::nullopt, "Service"}},
        BatteryCase{"MaxCapacity80IsNormal", battery(R"j("Max Capacity": 80)j"),
                    Battery{80, std::nullopt, false, std::nullopt, "Normal"}},
        BatteryCase{"HealthTextWinsOverCapacity", battery(R"j("Max Capacity": 40, "BatteryHealth": "Check Battery")j"),
                    Battery{40, std::nullopt, false, std::nullopt, "Check Battery"}},
        BatteryCase{"HealthNotTextIsComputed", battery(R"j("Max Capacity": 60, "BatteryHealth": 1)j"),
                    Battery{60, std::nullopt, false, std::nullopt, "Service"}},
        BatteryCase{"ChargingNotATruthValue", battery(R"j("Is Charging": 1)j"),
                    Battery{std::nullopt, std::nullopt, false, std::nullopt, "Normal"}},
        BatteryCase{"CapacitiesAsOtherNumberKinds",
                    battery(R"j("Current Capacity": {"$uint": 58}, "Max Capacity": {"$double": 84}, "CycleCount": 3.0)j"),
                    Battery{84, 58, false, 3, "Normal"}},
        // A capacity that is not a whole number counts as missing, also for the condition.
        BatteryCase{"CapacitiesNotWhole",
                    battery(R"j("Current Capacity": 76.5, "Max Capacity": "70", "CycleCount": true)j"),
                    Battery{std::nullopt, std::nullopt, false, std::nullopt, "Normal"}},
        BatteryCase{"CapacityBeyondSignedRange", battery(R"j("Current Capacity": {"$uint": 18446744073709551615})j"),
                    Battery{std::nullopt, std::nullopt, false, std::nullopt, "Normal"}}));

// The battery controller's entry with the given properties.
std::string controller(const std::string& properties) {
  // The argument is pasted between the braces of the properties object, so callers pass bare JSON
  // members without braces of their own.
  return R"j({"registry": [{"class": "AppleSmartBattery", "properties": {)j" + properties + "}}]}";
}

// A laptop as a Mac describes it: the power-source service's "Max Capacity"
// a percentage of the full charge (100), the health in the controller's
// capacities, laid out in one of four ways.
std::string laptop(const std::string& controllerProperties) {
  // The source's values are chosen to show up if they are used wrongly. Its "CycleCount" of 1
  // matches no expected count, and its "Max Capacity" of 100 differs from the expected health in
  // every layout but the one where the controller reports 100 itself. Charge still comes from the
  // source, so 64 is expected throughout.
  return R"j({"registry": [{"class": "AppleSmartBattery", "properties": {)j" + controllerProperties +
         R"j(}}], "powerSources": [{"description": {"Type": "InternalBattery", "Current Capacity": 64,
             "Max Capacity": 100, "CycleCount": 1}}]})j";
}

// Health is the full-charge capacity over the design capacity, as a rounded percentage: 3100 /
// 4000 is 77.5 and gives 78, which is below 80 and so "Service". Inside "BatteryData",
// "FullChargeCapacity" goes before the nominal one: 5528 / 6075 gives 91, where 4000 / 6075 would
// have given 66. With only the nominal value, 3462 / 4382 gives 79. A top-level "MaxCapacity" of
// 100 is used as a percentage only when no such pair is there. Cycles come from the controller, at
// the top level or within "BatteryData".
INSTANTIATE_TEST_SUITE_P(
    ControllerLayouts, BatterySample,
    ::testing::Values(
        BatteryCase{"TopLevelRawCapacities",
                    laptop(R"j("AppleRawMaxCapacity": 3100, "DesignCapacity": 4000, "CycleCount": 612)j"),
                    Battery{78, 64, false, 612, "Service"}},
        BatteryCase{"BatteryDataFullCharge",
                    laptop(R"j("MaxCapacity": 100, "DesignCapacity": 6075, "CycleCount": 212,
                              "BatteryData": {"FullChargeCapacity": 5528, "NominalChargeCapacity": 4000,
                                              "DesignCapacity": 6075})j"),
                    Battery{91, 64, false, 212, "Normal"}},
        BatteryCase{"BatteryDataNominalOnly",
                    laptop(R"j("MaxCapacity": 100,
                              "BatteryData": {"NominalChargeCapacity": 3462, "DesignCapacity": 4382, "CycleCount": 930})j"),
                    Battery{79, 64, false, 930, "Service"}},
        BatteryCase{"APercentageOnly", laptop(R"j("MaxCapacity": 100, "CycleCount": 40)j"),
                    Battery{100, 64, false, 40, "Normal"}},
        // The service's own "Max Capacity" is never taken for health.
        BatteryCase{"NothingToGoBy", laptop(R"j("Voltage": 12480)j"),
                    Battery{std::nullopt, 64, false, std::nullopt, "Normal"}},
        // A described machine's answer was complete when it was kept: a
        // controller holding only what else was asked of it takes nothing away.
        BatteryCase{"AsWritten",
                    R"j({"registry": [{"class": "AppleSmartBattery", "properties": {"Voltage": 12480}}],
                        "powerSources": [{"asWritten": true, "description": {"Type": "InternalBattery",
                                          "Current Capacity": 64, "Max Capacity": 87, "CycleCount": 312}}]})j",
                    Battery{87, 64, false, 312, "Normal"}}));

// An empty want means that no discharge is reported, which is not the same as zero watts.
struct DischargeCase {
  const char* name;
  std::string machine;
  std::optional<double> want;
};
// Needed beside the overload for BatteryCase because GoogleTest picks the printer by the
// parameter's type.
void PrintTo(const DischargeCase& c, std::ostream* os) { *os << c.name; }

class BatteryDischargeWatts : public ::testing::TestWithParam<DischargeCase> {};

TEST_P(BatteryDischargeWatts, OnlyWhileRunningOnTheBattery) {
  const DischargeCase& c = GetParam();
  platform::Platform p = machine(c.machine);
  const auto w = batteryDischargeWatts(p);
  // The message shows the value of a reading that should not have been there. The conditional is
  // needed because w may be the empty side of the mismatch, and an empty optional must not be
  // dereferenced.
  ASSERT_EQ(w.has_value(), c.want.has_value()) << (w ? *w : 0);
  if (w) {
    // A tolerance rather than equality, since results such as 9.2 and 0.31 have no exact binary
    // form and depend on the order of the arithmetic.
    EXPECT_NEAR(*w, *c.want, 1e-9);
  }
}

// Watts are the outgoing current times the voltage over a million: 1500 * 12000 / 1000000 is 18. A
// negative current means discharge, so charging or an idle battery gives nothing. Being on
// external power does not rule a reading out: -500 at 12000 still gives 6. "IsCharging" set to
// true does, whatever the current. Results outside a plausible range are dropped: 0.2 W and 250 W
// are, 0.31 W is kept. A second controller is not consulted when the first one has no properties.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryDischargeWatts,
    ::testing::Values(
        DischargeCase{"Discharging", controller(R"j("InstantAmperage": -1500, "Voltage": 12000)j"), 18.0},
        DischargeCase{"AmperageWhenNoInstantReading", controller(R"j("Amperage": -800, "Voltage": 11500)j"), 9.2},
        DischargeCase{"InstantReadingNotANumber",
                      controller(R"j("InstantAmperage": "-1500", "Amperage": -800, "Voltage": 11500)j"), 9.2},
        DischargeCase{"InstantReadingWins",
                      controller(R"j("InstantAmperage": -1000, "Amperage": -800, "Voltage": 10000)j"), 10.0},
        DischargeCase{"HugeUnsignedIsNegative",
                      controller(R"j("InstantAmperage": {"$uint": 18446744073709550616}, "Voltage": 12000)j"), 12.0},
        DischargeCase{"ExternalPowerAndNoCurrent",
                      controller(R"j("ExternalConnected": true, "InstantAmperage": 0, "Voltage": 12000)j"),
                      std::nullopt},
        DischargeCase{"ExternalPowerAndCharging",
                      controller(R"j("ExternalConnected": true, "InstantAmperage": 2000, "Voltage": 12000)j"),
                      std::nullopt},
        DischargeCase{"ExternalPowerButDrawingFromTheBattery",
                      controller(R"j("ExternalConnected": true, "InstantAmperage": -500, "Voltage": 12000)j"), 6.0},
        DischargeCase{"Charging",
                      controller(R"j("IsCharging": true, "InstantAmperage": -1500, "Voltage": 12000)j"), std::nullopt},
        DischargeCase{"FlagsThatAreNotTruthValues",
                      controller(R"j("IsCharging": 1, "ExternalConnected": "Yes", "InstantAmperage": -1500, "Voltage": 12000)j"),
                      18.0},
        DischargeCase{"TooLittle", controller(R"j("InstantAmperage": -20, "Voltage": 10000)j"), std::nullopt},
        DischargeCase{"TooMuch", controller(R"j("InstantAmperage": -20000, "Voltage": 12500)j"), std::nullopt},
        DischargeCase{"JustInside", controller(R"j("InstantAmperage": -31, "Voltage": 10000)j"), 0.31},
        DischargeCase{"NoCurrent", controller(R"j("Voltage": 12000)j"), std::nullopt},
        DischargeCase{"NoVoltage", controller(R"j("InstantAmperage": -1500)j"), std::nullopt},
        DischargeCase{"ZeroVoltage", controller(R"j("InstantAmperage": -1500, "Voltage": 0)j"), std::nullopt},
        DischargeCase{"NegativeVoltage", controller(R"j("InstantAmperage": -1500, "Voltage": -12000)j"), std::nullopt},
        DischargeCase{"NoController", R"j({"registry": [{"class": "IOService"}]})j", std::nullopt},
        DischargeCase{"NoRegistry", "{}", std::nullopt},
        DischargeCase{"OnlyTheFirstController",
                      R"j({"registry": [{"class": "AppleSmartBattery"},
                          {"class": "AppleSmartBattery", "properties": {"InstantAmperage": -1500, "Voltage": 12000}}]})j",
                      std::nullopt}));

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A negative reading can arrive as an unsigned number, its two's-complement bits read without the
// sign. Values above 2^63 are therefore brought back by subtracting 2^64, while those up to and
// including 2^63 are left alone.
TEST(SignedMilli, HugeUnsignedReadingsAreNegative) {
  struct Case {
    const char* what;
    std::optional<Value> in;
    std::optional<double> want;
  };
  // 18446744073709550616 less 2^64 is -1000. The rows for 2^63 and 2^63 + 1 expect different signs
  // although both inputs round to the same double, so an unsigned integer has to be compared
  // before it is converted. For doubles, 18446744073709549568 is 2^64 - 2048 and gives -2048,
  // whereas 2^64 itself lies outside the wrapped range and stays.
  const Case cases[] = {
      {"signed", Value(std::int64_t{-1500}), -1500.0},
      {"small unsigned", Value(std::uint64_t{1500}), 1500.0},
      {"unsigned -1000", Value(std::uint64_t{18446744073709550616u}), -1000.0},
      {"unsigned 2^63 stays", Value(std::uint64_t{9223372036854775808u}), 9223372036854775808.0},
      {"unsigned 2^63 + 1 wraps", Value(std::uint64_t{9223372036854775809u}), -9223372036854775807.0},
      {"unsigned maximum is -1", Value(std::numeric_limits<std::uint64_t>::max()), -1.0},
      {"fraction", Value(-1500.5), -1500.5},
      {"double beyond 2^63 wraps", Value(18446744073709549568.0), -2048.0},
      {"double 2^64 stays", Value(18446744073709551616.0), 18446744073709551616.0},
      {"truth value", Value(true), std::nullopt},
      {"text", Value("-1500"), std::nullopt},
      {"nothing", std::nullopt, std::nullopt},
  };
  // An empty input is passed as a null pointer, for which the answer must be no number rather than
  // zero.
  for (const auto& c : cases) EXPECT_EQ(signedMilli(c.in ? &*c.in : nullptr), c.want) << c.what;
  // NaN is checked apart from the table because it is unequal to itself, so EXPECT_EQ would fail
  // even on the right result.
  const Value nan(kNaN);
  // Stops the test before the next line dereferences an empty result.
  ASSERT_TRUE(signedMilli(&nan));
  EXPECT_TRUE(std::isnan(*signedMilli(&nan)));
}

// Unlike signedMilli(), this conversion does not wrap: the unsigned maximum stays a large positive
// number.
TEST(CfNumber, AnyNumberAsADouble) {
  struct Case {
    const char* what;
    std::optional<Value> in;
    std::optional<double> want;
  };
  // The unsigned maximum has no exact double; both the conversion and the expected literal round
  // to 2^64, so the exact comparison holds. A truth value is not a number here, although C++ would
  // convert true to 1.
  const Case cases[] = {
      {"double", Value(10.9), 10.9},
      {"signed", Value(std::int64_t{-3}), -3.0},
      {"unsigned", Value(std::numeric_limits<std::uint64_t>::max()), 18446744073709551615.0},
      {"truth value", Value(true), std::nullopt},
      {"text", Value("7"), std::nullopt},
      {"bytes", Value(platform::Bytes{7}), std::nullopt},
      {"dictionary", Value(platform::Dict{}), std::nullopt},
      {"nothing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cfNumber(c.in ? &*c.in : nullptr), c.want) << c.what;
}

}  // namespace
}  // namespace pendra::collector
