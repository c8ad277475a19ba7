// Fans and the processor temperature from the SMC and the HID sensors.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "collector/samplers.h"
#include "tests/collector/recording.h"
#include "tests/support/simulated.h"
#include "tests/support/twofans.h"

namespace pendra::collector {
namespace {

// An SMC holding the given keys' JSON, and HID sensors when given.
std::string fanMachine(const std::string& keys, const std::string& hidSensors = "") {
  // The description is put together as text. The keys argument is a run of finished members
  // without outer braces, so the caller supplies the commas between them, through join. When no
  // sensors are given the hid member is left out altogether, which is not the same as an empty
  // sensor list.
  std::string text = R"j({"smc": {"keys": {)j" + keys + "}}";
  if (!hidSensors.empty()) text += R"j(, "hid": {"sensors": [)j" + hidSensors + "]}";
  return text + "}";
}
std::string flt(const char* key, double value) {
  // std::to_string writes plain digits with six decimals, so 900 becomes 900.000000 and even 1e30
  // comes out as a valid JSON number without an exponent.
  return std::string("\"") + key + R"j(": {"type": "flt ", "value": )j" + std::to_string(value) + "}";
}
std::string hex(const char* key, const char* bytes) {
  // JSON has no number for infinity or not-a-number, so such values can only be given as the bytes
  // of the key.
  return std::string("\"") + key + R"j(": {"type": "flt ", "hex": ")j" + bytes + "\"}";
}
std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  // The separator goes in front of every part but the first, because JSON allows no comma after
  // the last member.
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

constexpr const char* kNaNBytes = "0000c07f";       // single precision, little-endian
constexpr const char* kInfinityBytes = "0000807f";

// The expected fans are written in the order name, speed, minimum, maximum and slot index. The
// index is the slot in the SMC and not the place in the list, so a lone fan in the second slot has
// index 1.
struct FanCase {
  const char* name;
  std::string machine;
  std::vector<Fan> fans;
};
// GoogleTest finds this function through the type's namespace and prints the case's name in its
// messages; otherwise it would dump the bytes of the struct.
void PrintTo(const FanCase& c, std::ostream* os) { *os << c.name; }

class FanList : public ::testing::TestWithParam<FanCase> {};

TEST_P(FanList, CountProbeAndPerFanKeys) {
  const FanCase& c = GetParam();
  platform::Platform p = pendra::testing::simulated(c.machine).p;
  const FansAndTemp out = fansAndTemp(p);
  // The loop indexes both lists, so a different length has to end the test here.
  ASSERT_EQ(out.fans.size(), c.fans.size());
  for (std::size_t i = 0; i < c.fans.size(); ++i) {
    EXPECT_EQ(out.fans[i].name, c.fans[i].name) << i;
    EXPECT_EQ(out.fans[i].rpm, c.fans[i].rpm) << i;
    EXPECT_EQ(out.fans[i].minRpm, c.fans[i].minRpm) << i;
    EXPECT_EQ(out.fans[i].maxRpm, c.fans[i].maxRpm) << i;
    EXPECT_EQ(out.fans[i].index, c.fans[i].index) << i;
  }
}

// In the expected lists 1200 and 5100 are the limits a fan gets when its own key gives no usable
// value, and each limit falls back separately. Names follow the slot: 0 is Left, 1 is Right, and
// later ones are Fan with the slot number plus one, so slot 2 is Fan 3. A count that is missing,
// zero, negative, not finite or too large for an integer leads to a probe of the first two slots.
INSTANTIATE_TEST_SUITE_P(
    Cases, FanList,
    ::testing::Values(
        // The notebook the daemon's tests drive, its second minimum moved off the default.
        FanCase{"TwoFans",
                [] {
                  auto smc = testing::twoFanSmc();
                  smc["keys"]["F1Mn"]["value"] = 1100;
                  return nlohmann::json{{"smc", smc}}.dump();
                }(),
                {{"Left", 1250, 1200, 5779, 0}, {"Right", 1310, 1100, 6241, 1}}},
        FanCase{"ProbeFindsTheSecondSlot", fanMachine(flt("F1Ac", 1400)), {{"Right", 1400, 1200, 5100, 1}}},
        FanCase{"ProbeFindsTheFirstSlot", fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 0})j", flt("F0Ac", 900)})),
                {{"Left", 900, 1200, 5100, 0}}},
        FanCase{"NoCountNoProbe", fanMachine(R"j("FNum": {"type": "ui8 ", "value": 0})j"), {}},
        FanCase{"MinimumWithoutMaximum", fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 1})j", flt("F0Ac", 2000),
                                                        flt("F0Mn", 1500)})),
                {{"Left", 2000, 1500, 5100, 0}}},
        FanCase{"MaximumWithoutMinimum", fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 1})j", flt("F0Ac", 2000),
                                                        flt("F0Mx", 4000)})),
                {{"Left", 2000, 1200, 4000, 0}}},
        FanCase{"ThreeFans",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 3})j", flt("F0Ac", 1000), flt("F1Ac", 1100),
                              flt("F2Ac", 1200)})),
                {{"Left", 1000, 1200, 5100, 0}, {"Right", 1100, 1200, 5100, 1}, {"Fan 3", 1200, 1200, 5100, 2}}},
        FanCase{"SlotWithoutSpeedIsLeftOut",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 2})j", flt("F1Ac", 1500)})),
                {{"Right", 1500, 1200, 5100, 1}}},
        FanCase{"CountIsNotProbedWhenGiven",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 1})j", flt("F0Ac", 1000), flt("F1Ac", 1100)})),
                {{"Left", 1000, 1200, 5100, 0}}},
        FanCase{"FractionalCountCutTowardZero",
                fanMachine(join({flt("FNum", 2.9), flt("F0Ac", 1000), flt("F1Ac", 1100), flt("F2Ac", 1200)})),
                {{"Left", 1000, 1200, 5100, 0}, {"Right", 1100, 1200, 5100, 1}}},
        FanCase{"NegativeCountGoesToTheProbe", fanMachine(join({flt("FNum", -3), flt("F0Ac", 1000)})),
                {{"Left", 1000, 1200, 5100, 0}}},
        FanCase{"CountNotANumberGoesToTheProbe", fanMachine(join({hex("FNum", kNaNBytes), flt("F0Ac", 1000)})),
                {{"Left", 1000, 1200, 5100, 0}}},
        FanCase{"InfiniteCountGoesToTheProbe", fanMachine(join({hex("FNum", kInfinityBytes), flt("F1Ac", 1000)})),
                {{"Right", 1000, 1200, 5100, 1}}},
        FanCase{"CountBeyondIntegersGoesToTheProbe", fanMachine(join({flt("FNum", 1e30), flt("F0Ac", 1000)})),
                {{"Left", 1000, 1200, 5100, 0}}},
        FanCase{"CountCappedAtEight",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 200})j", flt("F7Ac", 1000), flt("F8Ac", 1100),
                              flt("F9Ac", 1200)})),
                {{"Fan 8", 1000, 1200, 5100, 7}}},
        // A speed that is no finite number would make the whole line unwritable.
        FanCase{"SpeedNotFiniteIsLeftOut",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 2})j", hex("F0Ac", kNaNBytes), flt("F1Ac", 1000)})),
                {{"Right", 1000, 1200, 5100, 1}}},
        FanCase{"SpeedBelowZeroIsLeftOut",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 2})j", flt("F0Ac", -5), flt("F1Ac", 1000)})),
                {{"Right", 1000, 1200, 5100, 1}}},
        FanCase{"LimitsBelowZeroFallBack",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 1})j", flt("F0Ac", 0), flt("F0Mn", -1),
                              flt("F0Mx", -2)})),
                {{"Left", 0, 1200, 5100, 0}}},
        FanCase{"LimitsNotFiniteFallBack",
                fanMachine(join({R"j("FNum": {"type": "ui8 ", "value": 1})j", flt("F0Ac", 1000), hex("F0Mn", kInfinityBytes),
                              hex("F0Mx", kNaNBytes)})),
                {{"Left", 1000, 1200, 5100, 0}}}));

TEST(FansAndTemp, EightFansCostOneCountAndThreeReadsEach) {
  // The count of 255 is capped to eight slots. None of them has a speed key, so this machine shows
  // the cost of empty slots: 1 + 8 + 10 = 19 reads.
  auto m = pendra::testing::simulated(fanMachine(R"j("FNum": {"type": "ui8 ", "value": 255})j"));
  // The recorder has to be in place before the call whose reads it counts.
  const auto rec = pendra::testing::record(m.p);
  fansAndTemp(m.p);
  // The count, one speed read per slot (no speed: no limits), ten temperature keys.
  EXPECT_EQ(rec.smc->keysRead.size(), 1u + 8u + 10u);
  // Index 0 is the count and indexes 1 to 8 are the slots F0Ac to F7Ac, so this entry is the last
  // slot under the cap.
  EXPECT_EQ(rec.smc->keysRead[8], "F7Ac");
  // Fans and temperature share one SMC connection, and it is closed once.
  EXPECT_EQ(rec.smc->opened, 1);
  EXPECT_EQ(rec.smc->closed, 1);
}

struct TempCase {
  const char* name;
  std::string machine;
  // An empty value means that the case expects no temperature at all, which differs from a reading
  // of 0.
  std::optional<double> celsius;
};
void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }

class CelsiusReading : public ::testing::TestWithParam<TempCase> {};

TEST_P(CelsiusReading, HidPreferredElseFirstPlausibleKey) {
  const TempCase& c = GetParam();
  platform::Platform p = pendra::testing::simulated(c.machine).p;
  const auto t = fansAndTemp(p).celsius;
  // Once presence agrees on both sides, a value in t means that the case has one too, so both can
  // be dereferenced below.
  ASSERT_EQ(t.has_value(), c.celsius.has_value());
  if (t) {
    EXPECT_NEAR(*t, *c.celsius, 1e-5);
  }
}

// Both ends of the accepted window are outside it: 20 and 120 are passed over and 44 is taken. The
// keys are tried in an order of their own, so with TH0P at 40, Tp01 at 60 and TC0c at 50 the
// answer is 60, although TH0P comes first in the description. A HID reading wins over any key, and
// a HID sensor without a reading leaves the choice to the SMC.
INSTANTIATE_TEST_SUITE_P(
    Cases, CelsiusReading,
    ::testing::Values(
        TempCase{"FirstKeyTooCold", fanMachine(join({flt("Tp0P", 15), flt("TC0P", 55)})), 55.0},
        TempCase{"KeyOrderNotFileOrder", fanMachine(join({flt("TH0P", 40), flt("Tp01", 60), flt("TC0c", 50)})), 60.0},
        TempCase{"EdgesPassedOver", fanMachine(join({flt("Tp0P", 20), flt("TC0P", 120), flt("Ts0P", 44)})), 44.0},
        TempCase{"LastKey", fanMachine(flt("TH0P", 38)), 38.0},
        TempCase{"SpTypeKey", fanMachine(R"j("TC0P": {"type": "sp78", "value": 52.5})j"), 52.5},
        TempCase{"NoKeyInWindow", fanMachine(join({flt("Tp0P", 130), hex("TC0P", kNaNBytes)})), std::nullopt},
        TempCase{"HidWinsOverTheSmc", fanMachine(flt("Tp0P", 48), R"j({"product": "PMU tdie1", "celsius": 61.5})j"), 61.5},
        TempCase{"SmcWhenHidHasNoReading", fanMachine(flt("Tp0P", 48), R"j({"product": "PMU tdie1"})j"), 48.0},
        TempCase{"HidWithoutAnSmc", R"j({"smc": {"services": []}, "hid": {"sensors": [{"product": "PMU tdie1", "celsius": 40}]}})j",
                 40.0},
        TempCase{"NeitherSmcNorHid", "{}", std::nullopt}));

TEST(FansAndTemp, StopsAtTheFirstPlausibleTemperature) {
  // The 10 degrees of Tp0P are below the window, so the search goes on to TC0P, whose 50 ends it;
  // Ts0P is there to show that it is not read.
  auto m = pendra::testing::simulated(fanMachine(join({flt("Tp0P", 10), flt("TC0P", 50), flt("Ts0P", 60)})));
  const auto rec = pendra::testing::record(m.p);
  fansAndTemp(m.p);
  // No count, both probe slots, then the temperature keys up to the first that counts.
  EXPECT_EQ(rec.smc->keysRead, (std::vector<std::string>{"FNum", "F0Ac", "F1Ac", "Tp0P", "TC0P"}));
}

TEST(FansAndTemp, WithoutAnSmcNoFansAndNoKeys) {
  // The key F0Ac is described although no service is, so an attempt to read keys without a
  // connection would show up as a fan.
  auto m = pendra::testing::simulated(R"j({"smc": {"services": [], "keys": {"F0Ac": {"type": "flt ", "value": 1000}}}})j");
  const auto rec = pendra::testing::record(m.p);
  const FansAndTemp out = fansAndTemp(m.p);
  EXPECT_TRUE(out.fans.empty());
  EXPECT_FALSE(out.celsius);
  EXPECT_TRUE(rec.smc->keysRead.empty());
  // A connection that was never opened must not be closed either.
  EXPECT_EQ(rec.smc->closed, 0);
}

}  // namespace
}  // namespace pendra::collector
