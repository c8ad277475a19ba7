/*
 * Checks how a simulated registry, built from a JSON description, is searched and read. Each test
 * loads its own machine through simulated(), finds services by class with matchingServices, and
 * passes the handles it gets to children, property or properties. Counters follow a clock that
 * stands still until the test advances it, so their values can be worked out exactly. A lookup
 * that fails is kept apart from one that succeeds and finds nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::platform::sim {
namespace {

// The raw string needs its j delimiter, because "Bytes (Read)" contains a parenthesis followed by
// a quote, which would end a plain R"( literal. The inner IOMedia, disk0s1, leaves out conformsTo,
// so a search for IOStorage finds two services, not three.
constexpr const char* kTree = R"j({"registry": [
  {"class": "IOBlockStorageDriver", "conformsTo": ["IOStorage"],
   "properties": {
     "Statistics": {
       "Bytes (Read)": {"$counter": {"start": 1000, "perSecond": 250.5}},
       "Signed": {"$counter": {"start": 10, "perSecond": 1, "kind": "int"}},
       "Ratio": {"$counter": {"start": 0.5, "perSecond": 0.25, "kind": "double"}},
       "Errors": 3, "Big": {"$uint": 7}, "Fraction": 0.75, "Whole": {"$double": 2}},
     "Name": "ssd", "Flags": [1, "a", true], "Raw": {"$data": "0aff"}},
   "children": [
     {"class": "IOMedia", "conformsTo": ["IOStorage"], "properties": {"BSD Name": "disk0"},
      "children": [{"class": "IOMedia", "properties": {"BSD Name": "disk0s1"}}]}]},
  {"class": "AppleSmartBattery"}
]})j";

using pendra::testing::simulated;

TEST(SimRegistry, MatchesClassAndConformanceAtAnyDepthInOrder) {
  auto f = simulated(kTree);
  const auto storage = f.p.registry->matchingServices("IOStorage");
  ASSERT_TRUE(storage);
  ASSERT_EQ(storage->size(), 2u);  // the driver and the whole-disk media
  const auto media = f.p.registry->matchingServices("IOMedia");
  ASSERT_TRUE(media);
  ASSERT_EQ(media->size(), 2u);
  // Index 1 is the nested partition: a parent is listed before its children.
  EXPECT_EQ(f.p.registry->property((*media)[1], "BSD Name")->asText() != nullptr, true);
  EXPECT_EQ(*f.p.registry->property((*media)[1], "BSD Name")->asText(), "disk0s1");
  const auto none = f.p.registry->matchingServices("IOAccelerator");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SimRegistry, ChildrenInTheServicePlane) {
  auto f = simulated(kTree);
  const auto driver = (*f.p.registry->matchingServices("IOBlockStorageDriver"))[0];
  const auto kids = f.p.registry->children(driver, "IOService");
  ASSERT_TRUE(kids);
  ASSERT_EQ(kids->size(), 1u);
  EXPECT_EQ(*f.p.registry->property((*kids)[0], "BSD Name")->asText(), "disk0");
  // A plane without children gives an empty list, while the unknown handles 0 and 999 below make
  // the call itself fail.
  EXPECT_TRUE(f.p.registry->children(driver, "IODeviceTree")->empty());
  EXPECT_FALSE(f.p.registry->children(0, "IOService"));
  EXPECT_FALSE(f.p.registry->children(999, "IOService"));
  EXPECT_FALSE(f.p.registry->properties(0));
}

TEST(SimRegistry, PropertyKindsArePreserved) {
  auto f = simulated(kTree);
  const auto driver = (*f.p.registry->matchingServices("IOBlockStorageDriver"))[0];
  const auto props = f.p.registry->properties(driver);
  ASSERT_TRUE(props);
  const Dict& stats = *props->find("Statistics")->asDict();
  EXPECT_TRUE(stats.find("Errors")->isSigned());
  EXPECT_EQ(*stats.find("Big")->asUnsigned(), 7u);
  EXPECT_EQ(*stats.find("Fraction")->asDouble(), 0.75);
  EXPECT_EQ(*stats.find("Whole")->asDouble(), 2.0);
  EXPECT_EQ(props->find("Flags")->asList()->size(), 3u);
  EXPECT_EQ(*props->find("Raw")->asBytes(), (Bytes{0x0a, 0xff}));
  EXPECT_FALSE(f.p.registry->property(driver, "Missing"));
}

TEST(SimRegistry, CountersGrowWithElapsedTimeInTheirKind) {
  auto f = simulated(kTree);
  const auto driver = (*f.p.registry->matchingServices("IOBlockStorageDriver"))[0];
  // Reads the property afresh and returns a copy, so a call after the clock has moved sees the new
  // counter values.
  auto stats = [&] { return *f.p.registry->property(driver, "Statistics")->asDict(); };
  EXPECT_EQ(*stats().find("Bytes (Read)")->asUnsigned(), 1000u);
  f.clock->advance(2.0);
  const Dict later = stats();
  // Two seconds on: 1000 + 2 * 250.5 = 1501, 10 + 2 * 1 = 12 and 0.5 + 2 * 0.25 = 1.0.
  EXPECT_EQ(*later.find("Bytes (Read)")->asUnsigned(), 1501u);
  EXPECT_EQ(*later.find("Signed")->asSigned(), 12);
  EXPECT_DOUBLE_EQ(*later.find("Ratio")->asDouble(), 1.0);
}

TEST(SimRegistry, WithoutTheSectionLookupsFail) {
  auto f = simulated("{}");
  // With no registry section the result itself is false, unlike the empty list that an unmatched
  // class gives.
  EXPECT_FALSE(f.p.registry->matchingServices("IOBlockStorageDriver"));
}

}  // namespace
}  // namespace pendra::platform::sim
