/*
 * Checks how a battery's health and cycle count are worked out from its controller's properties
 * and put into the power source description. The table test calls batteryDescription on a fixed
 * base description and one controller dictionary per case. OneBattery then serves the same result
 * to the collector, so that charge, health, cycles and condition are checked as a reader of the
 * sample sees them. The last test starts one step earlier, with fake Core Foundation objects that
 * toDict must first turn into a Dict, and ends by counting the objects left alive.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "collector/samplers.h"
#include "platform/darwin/battery.h"
#include "platform/darwin/cf.h"
#include "platform/powersources.h"
#include "tests/darwin/fakecf.h"

namespace pendra::platform::darwin {
namespace {

namespace ps = powersource;

// The base description is the same for every case. Its maximum capacity of 100 must never survive
// as a health figure unless the controller itself says 100.
Dict source() {
  Dict d;
  d.set(ps::kType, ps::kInternalBattery);
  d.set(ps::kCurrentCapacity, 76);
  d.set(ps::kMaxCapacity, 100);  // percent of the full charge, not health
  d.set(ps::kIsCharging, false);
  return d;
}

// Wraps the figures one level down, under the controller's battery data key; tests add top-level
// entries to the result afterwards.
Dict nested(Dict data) {
  Dict d;
  d.set(smartbattery::kBatteryData, std::move(data));
  return d;
}

// An absent controller stands for a machine where none was found. An absent health or cycles means
// that the key must be missing from the description, not that it holds zero.
struct BatteryCase {
  const char* name;
  std::optional<Dict> controller;
  std::optional<std::int64_t> health, cycles;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.name; }

Dict props(std::initializer_list<std::pair<const char*, Value>> kv) {
  Dict d;
  for (const auto& [k, v] : kv) d.set(k, v);
  return d;
}

class BatteryDescription : public ::testing::TestWithParam<BatteryCase> {};

// The charge and the type come from the power source and must pass through untouched, whatever the
// controller holds.
TEST_P(BatteryDescription, HealthAndCyclesFromTheController) {
  const BatteryCase& c = GetParam();
  const Dict d = batteryDescription(source(), c.controller);
  EXPECT_EQ(*d.find(ps::kCurrentCapacity)->asSigned(), 76);
  EXPECT_EQ(*d.find(ps::kType)->asText(), ps::kInternalBattery);
  // With no usable health the entry has to be gone altogether: source() put 100 there, and leaving
  // it would report a perfect battery.
  const Value* health = d.find(ps::kMaxCapacity);
  const Value* cycles = d.find(ps::kCycleCount);
  EXPECT_EQ(health ? std::optional(*health->asSigned()) : std::nullopt, c.health);
  EXPECT_EQ(cycles ? std::optional(*cycles->asSigned()) : std::nullopt, c.cycles);
}

// Health is full charge over design capacity in percent, rounded to the nearest whole number: 4021
// of 4382 is 91.8, so 92, and 3100 of 4000 is 77.5, so 78. It is not held at 100, as 4500 of 4382
// gives 103. A "MaxCapacity" of 95 beside a design of 4382 is taken as a percentage, while 5524
// beside 6669 is taken as a capacity and gives 83.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryDescription,
    ::testing::Values(
        BatteryCase{"RawAndDesignCapacity",
             props({{"AppleRawMaxCapacity", 4021}, {"DesignCapacity", 4382}, {"MaxCapacity", 100}, {"CycleCount", 150}}),
             92, 150},
        BatteryCase{"NestedFiguresOfNewerSystems",
             nested(props({{"AppleRawMaxCapacity", 3100}, {"DesignCapacity", 4000}, {"CycleCount", 612}})), 78, 612},
        BatteryCase{"TopLevelWinsOverNested",
             [] {
               // The nested design capacity of 1 would give an absurd health and the nested count
               // a 9, so 90 and 10 can only come from the top level.
               Dict d = nested(props({{"DesignCapacity", 1}, {"CycleCount", 9}}));
               d.set("DesignCapacity", 5000);
               d.set("AppleRawMaxCapacity", 4500);
               d.set("CycleCount", 10);
               return d;
             }(),
             90, 10},
        BatteryCase{"OlderSystemsMaxCapacityInMilliampHours",
             props({{"MaxCapacity", 5524}, {"DesignCapacity", 6669}, {"CycleCount", 301}}), 83, 301},
        BatteryCase{"PercentageWithoutRawFigureIsTheHealth",
             props({{"MaxCapacity", 95}, {"DesignCapacity", 4382}}), 95, std::nullopt},
        BatteryCase{"NewBatteryAboveDesign", props({{"AppleRawMaxCapacity", 4500}, {"DesignCapacity", 4382}, {"CycleCount", 0}}),
             103, 0},
        // The layouts of current systems: the mAh figures only in the nested
        // battery data, the top level's "MaxCapacity" a percentage.
        BatteryCase{"NestedFullChargeCapacity",
             [] {
               // Both nested figures are present to fix their order: 4729 of 6075 rounds to 78,
               // while the nominal 4800 would round to 79.
               Dict d = nested(props({{"FullChargeCapacity", 4729}, {"NominalChargeCapacity", 4800},
                                      {"DesignCapacity", 6075}, {"CycleCount", 301}}));
               d.set("MaxCapacity", 100);
               return d;
             }(),
             78, 301},
        BatteryCase{"NestedNominalChargeCapacity",
             [] {
               // The cycle count sits at the top level and the capacities below it, so each figure
               // has to be looked up on its own: 4163 of 4382 gives 95.
               Dict d = nested(props({{"NominalChargeCapacity", 4163}, {"DesignCapacity", 4382}}));
               d.set("MaxCapacity", 100);
               d.set("CycleCount", 88);
               return d;
             }(),
             95, 88},
        BatteryCase{"NestedFigureAgainstTheTopLevelsDesign",
             [] {
               // Numerator and denominator may come from different levels: the nested 3900 against
               // the top level's 5000 is 78, and the top level's 100 is passed over.
               Dict d = nested(props({{"FullChargeCapacity", 3900}}));
               d.set("DesignCapacity", 5000);
               d.set("MaxCapacity", 100);
               return d;
             }(),
             78, std::nullopt},
        BatteryCase{"OnlyAPercentage", props({{"MaxCapacity", 100}, {"CycleCount", 5}}), 100, 5},
        BatteryCase{"NothingAtAll", props({{"Voltage", 12480}}), std::nullopt, std::nullopt},
        BatteryCase{"NoDesignCapacityNoHealth", props({{"AppleRawMaxCapacity", 4021}, {"CycleCount", 7}}), std::nullopt, 7},
        BatteryCase{"ZeroDesignCapacityNoHealth", props({{"AppleRawMaxCapacity", 4021}, {"DesignCapacity", 0}}),
             std::nullopt, std::nullopt},
        BatteryCase{"FiguresOfTheWrongKind",
             props({{"AppleRawMaxCapacity", "4021"}, {"DesignCapacity", 4382.0}, {"CycleCount", -3}}),
             std::nullopt, std::nullopt},
        BatteryCase{"NoController", std::nullopt, std::nullopt, std::nullopt}));

}  // namespace
}  // namespace pendra::platform::darwin

namespace pendra::platform::darwin {
namespace {

// The collector's reading of such a description: a worn battery is told
// apart from a new one, which the percentage alone never shows.
class OneBattery final : public PowerSources {
 public:
  explicit OneBattery(Dict controller) : controller_(std::move(controller)) {}
  std::optional<std::vector<PowerSourceId>> sources() override { return std::vector<PowerSourceId>{1}; }
  // Builds the description afresh on each call and ignores the id, since sources() lists a single
  // battery.
  std::optional<Dict> description(PowerSourceId) override { return batteryDescription(source(), controller_); }

 private:
  Dict controller_;
};

TEST(BatteryDescription, TheCollectorSeesAWornBattery) {
  Platform p = unavailablePlatform(std::make_shared<ManualClock>());
  // 3100 of 4000 rounds to 78, which the collector reports as "Service"; the base description's
  // own 100 would have hidden the wear.
  p.powerSources = std::make_shared<OneBattery>(props({{"AppleRawMaxCapacity", 3100}, {"DesignCapacity", 4000},
                                                       {"CycleCount", 612}}));
  const auto b = collector::batterySample(p);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->charge, 76);
  EXPECT_EQ(b->health, 78);
  EXPECT_EQ(b->cycles, 612);
  EXPECT_EQ(b->condition, "Service");
}

}  // namespace
}  // namespace pendra::platform::darwin

namespace pendra::platform::darwin {
namespace {

namespace cf = fakecf;

// The four layouts as the registry hands them over, Core Foundation objects
// read into the seam's values, each to its health and to the collector's
// condition from the same figure.
TEST(BatteryLayouts, FromCoreFoundationToHealthAndCondition) {
  struct Layout {
    const char* name;
    // Holds a reference that the loop below hands to Owned, which has to release it for the final
    // count to reach zero.
    CFTypeRef controller;
    std::optional<std::int64_t> health;
    const char* condition;
  };
  const auto key = [](const char* k) { return cf::string(k); };
  // The figures sit on both sides of the condition's limit: 4860 of 6075 is exactly 80 and still
  // "Normal", 3462 of 4382 is 79 and "Service". Without any health the condition stays "Normal".
  Layout layouts[] = {
      {"TopLevelRawFigures",
       cf::dictionary({{key("AppleRawMaxCapacity"), cf::integer(3100)}, {key("DesignCapacity"), cf::integer(4000)},
                       {key("MaxCapacity"), cf::integer(3100)}}),
       78, "Service"},
      {"BatteryDataFullCharge",
       cf::dictionary({{key("MaxCapacity"), cf::integer(100)},
                       {key("BatteryData"), cf::dictionary({{key("FullChargeCapacity"), cf::integer(4860)},
                                                            {key("DesignCapacity"), cf::integer(6075)}})}}),
       80, "Normal"},
      {"BatteryDataNominal",
       cf::dictionary({{key("MaxCapacity"), cf::integer(100)},
                       {key("BatteryData"), cf::dictionary({{key("NominalChargeCapacity"), cf::integer(3462)},
                                                            {key("DesignCapacity"), cf::integer(4382)}})}}),
       79, "Service"},
      {"PercentageOnly", cf::dictionary({{key("MaxCapacity"), cf::integer(100, kCFNumberSInt32Type)}}), 100, "Normal"},
      {"Nothing", cf::dictionary({{key("Voltage"), cf::integer(12480)}}), std::nullopt, "Normal"},
  };
  for (auto& l : layouts) {
    SCOPED_TRACE(l.name);
    Owned<CFTypeRef> owned(l.controller);
    const auto controller = toDict(owned.get());
    ASSERT_TRUE(controller);
    // Health is checked here straight from the dictionary and again below in the collector's
    // sample, so the two paths cannot drift apart.
    EXPECT_EQ(batteryHealth(*controller), l.health);
    Platform p = unavailablePlatform(std::make_shared<ManualClock>());
    p.powerSources = std::make_shared<OneBattery>(*controller);
    const auto b = collector::batterySample(p);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->health, l.health);
    EXPECT_EQ(b->condition, l.condition);
  }
  // Releasing a container must release what it holds, and toDict must keep no reference of its
  // own, or this count stays above zero.
  EXPECT_EQ(cf::live(), 0) << "objects left unreleased";
}

}  // namespace
}  // namespace pendra::platform::darwin
