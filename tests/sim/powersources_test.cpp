/*
 * Checks that power sources are listed in the order described and that their properties keep their
 * kinds. A caller first takes the ids from the list and then asks for each description by id, and
 * either step can fail on its own.
 */
#include <gtest/gtest.h>

#include "tests/support/simulated.h"

namespace pendra::platform::sim {
namespace {

using pendra::testing::simulated;

TEST(SimPowerSources, ListOrderAndDescriptionsAsGiven) {
  auto f = simulated(R"j({"powerSources": [
    {"description": {"Type": "UPS", "Current Capacity": {"$uint": 100}}},
    {},
    {"description": {}},
    {"description": {"Type": "InternalBattery", "Is Charging": true, "Max Capacity": 91.5, "Extra": {"a": [1]}}}
  ]})j");
  const auto ids = f.p.powerSources->sources();
  ASSERT_TRUE(ids);
  ASSERT_EQ(ids->size(), 4u);

  const auto ups = f.p.powerSources->description((*ids)[0]);
  ASSERT_TRUE(ups);
  EXPECT_EQ(*ups->find(powersource::kType)->asText(), powersource::kUps);
  EXPECT_EQ(*ups->find(powersource::kCurrentCapacity)->asUnsigned(), 100u);

  // An entry without a description is still listed, but asking for its description fails. An entry
  // with an empty one succeeds and gives an empty dictionary.
  EXPECT_FALSE(f.p.powerSources->description((*ids)[1]));
  const auto empty = f.p.powerSources->description((*ids)[2]);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const auto battery = f.p.powerSources->description((*ids)[3]);
  ASSERT_TRUE(battery);
  EXPECT_EQ(*battery->find(powersource::kType)->asText(), powersource::kInternalBattery);
  EXPECT_TRUE(*battery->find(powersource::kIsCharging)->asBool());
  EXPECT_EQ(*battery->find(powersource::kMaxCapacity)->asDouble(), 91.5);
  EXPECT_TRUE(battery->find("Extra")->isDict());

  // With four sources in the list, neither 0 nor 5 is a valid id.
  EXPECT_FALSE(f.p.powerSources->description(0));
  EXPECT_FALSE(f.p.powerSources->description(5));
}

TEST(SimPowerSources, EmptyListAndMissingSection) {
  // An empty array is a successful answer with no sources; a missing section is a failed call.
  const auto none = simulated(R"j({"powerSources": []})j").p.powerSources->sources();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(simulated("{}").p.powerSources->sources());
}

}  // namespace
}  // namespace pendra::platform::sim
