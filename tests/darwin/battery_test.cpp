/*
 * Checks how a battery's health and cycle count are worked out from the controller's figures and
 * merged into a power source's description. A fixed source at 76 percent charge is combined with a
 * different controller dictionary in each case, and the resulting keys are compared with the
 * expected figures. A last test passes one such description through the collector, to show that
 * the derived health reaches its sample.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "collector/samplers.h"
#include "platform/darwin/battery.h"
#include "platform/powersources.h"

namespace pendra::platform::darwin {
namespace {

namespace ps = powersource;

Dict source() {
  Dict d;
  d.set(ps::kType, ps::kInternalBattery);
  d.set(ps::kCurrentCapacity, 76);
  d.set(ps::kMaxCapacity, 100);  // percent of the full charge, not health
  d.set(ps::kIsCharging, false);
  return d;
}

// The same figures one level down, under the battery data key, with nothing at the top level.
Dict nested(Dict data) {
  Dict d;
  d.set(smartbattery::kBatteryData, std::move(data));
  return d;
}

// One controller dictionary and what must come of it. An empty expectation means the key has to be
// absent, which differs from zero: a new battery does report 0 cycles.
struct Case {
  const char* name;
  std::optional<Dict> controller;
  std::optional<std::int64_t> health, cycles;
};
// Lets GoogleTest name the case in its messages instead of dumping the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Dict props(std::initializer_list<std::pair<const char*, Value>> kv) {
  Dict d;
  for (const auto& [k, v] : kv) d.set(k, v);
  return d;
}

class BatteryDescription : public ::testing::TestWithParam<Case> {};

TEST_P(BatteryDescription, HealthAndCyclesFromTheController) {
  const Case& c = GetParam();
  const Dict d = batteryDescription(source(), c.controller);
  EXPECT_EQ(*d.find(ps::kCurrentCapacity)->asSigned(), 76);
  EXPECT_EQ(*d.find(ps::kType)->asText(), ps::kInternalBattery);
  // The source sets this key to 100, so a case without health passes only if that figure was
  // removed, not merely left alone.
  const Value* health = d.find(ps::kMaxCapacity);
  const Value* cycles = d.find(ps::kCycleCount);
  EXPECT_EQ(health ? std::optional(*health->asSigned()) : std::nullopt, c.health);
  EXPECT_EQ(cycles ? std::optional(*cycles->asSigned()) : std::nullopt, c.cycles);
}

// Health is the full charge over the design capacity in percent, rounded to nearest and not
// capped: 4021 of 4382 is 91.8, so 92; 3100 of 4000 is 77.5, so 78; 4500 of 4382 gives 103. A
// MaxCapacity of 95 beside a design of 4382 would be 2 percent if taken as a charge, so it counts
// as the percentage itself. Text, floating-point and negative figures count as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatteryDescription,
    ::testing::Values(
        Case{"RawAndDesignCapacity",
             props({{"AppleRawMaxCapacity", 4021}, {"DesignCapacity", 4382}, {"MaxCapacity", 100}, {"CycleCount", 150}}),
             92, 150},
        Case{"NestedFiguresOfNewerSystems",
             nested(props({{"AppleRawMaxCapacity", 3100}, {"DesignCapacity", 4000}, {"CycleCount", 612}})), 78, 612},
        Case{"TopLevelWinsOverNested",
             [] {
               // Decoys: a design capacity of 1 would give an absurd health, and 9 cycles would
               // show that the nested count was used. The top level gives 4500 of 5000, which is
               // 90.
               Dict d = nested(props({{"DesignCapacity", 1}, {"CycleCount", 9}}));
               d.set("DesignCapacity", 5000);
               d.set("AppleRawMaxCapacity", 4500);
               d.set("CycleCount", 10);
               return d;
             }(),
             90, 10},
        Case{"OlderSystemsMaxCapacityInMilliampHours",
             props({{"MaxCapacity", 5524}, {"DesignCapacity", 6669}, {"CycleCount", 301}}), 83, 301},
        Case{"PercentageWithoutRawFigureIsTheHealth",
             props({{"MaxCapacity", 95}, {"DesignCapacity", 4382}}), 95, std::nullopt},
        Case{"NewBatteryAboveDesign", props({{"AppleRawMaxCapacity", 4500}, {"DesignCapacity", 4382}, {"CycleCount", 0}}),
             103, 0},
        Case{"NoDesignCapacityNoHealth", props({{"AppleRawMaxCapacity", 4021}, {"CycleCount", 7}}), std::nullopt, 7},
        Case{"ZeroDesignCapacityNoHealth", props({{"AppleRawMaxCapacity", 4021}, {"DesignCapacity", 0}}),
             std::nullopt, std::nullopt},
        Case{"FiguresOfTheWrongKind",
             props({{"AppleRawMaxCapacity", "4021"}, {"DesignCapacity", 4382.0}, {"CycleCount", -3}}),
             std::nullopt, std::nullopt},
        Case{"NoController", std::nullopt, std::nullopt, std::nullopt}));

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
  // Built afresh on each call, whatever the id, since there is just the one battery.
  std::optional<Dict> description(PowerSourceId) override { return batteryDescription(source(), controller_); }

 private:
  Dict controller_;
};

TEST(BatteryDescription, TheCollectorSeesAWornBattery) {
  Platform p = unavailablePlatform(std::make_shared<ManualClock>());
  // Only the power sources are replaced, so the sample's battery figures come from this dictionary
  // and the fixed source.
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
