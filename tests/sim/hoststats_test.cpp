/*
 * Checks the processor ticks, memory counts, page size and load average that a simulated machine
 * reports from its JSON description. loadHost turns a description into a platform and keeps the
 * clock that drives it, so a test can read, advance the clock and read again. Ticks are computed
 * from a start value, a rate per second and the time elapsed since loading, while a member left
 * out makes just its own call fail.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/simulated.h"
#include "platform/sim/machine.h"

namespace pendra::platform::sim {
namespace {

struct Loaded {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(500.0);
  Platform p;
};

Loaded loadHost(const std::string& text) {
  auto s = pendra::testing::simulated(text, 500.0);
  return Loaded{s.clock, std::move(s.p)};
}

TEST(SimHostStats, TicksGrowWithElapsedTimeAndRepeatPerCount) {
  Loaded l = loadHost(R"({"hostStats": {"processors": [
      {"count": 2, "user": 30, "system": 10, "idle": 60, "nice": 2, "start": {"user": 100, "idle": 7}},
      {"user": 1.5, "system": 0, "idle": 98.5}]}})");
  auto t0 = l.p.hostStats->processorTicks();
  ASSERT_TRUE(t0);
  ASSERT_EQ(t0->size(), 3u);
  EXPECT_EQ((*t0)[1].user, 100u);
  EXPECT_EQ((*t0)[1].idle, 7u);
  EXPECT_EQ((*t0)[1].system, 0u);

  l.clock->advance(1.5);
  auto t1 = l.p.hostStats->processorTicks();
  ASSERT_TRUE(t1);
  // The first entry's count of 2 fills indexes 0 and 1, and the second entry lands at 2. User
  // ticks are 100 + 30 × 1.5 = 145, and idle ticks 7 + 60 × 1.5 = 97.
  EXPECT_EQ((*t1)[0].user, 145u);
  EXPECT_EQ((*t1)[0].system, 15u);
  EXPECT_EQ((*t1)[0].idle, 97u);
  EXPECT_EQ((*t1)[0].nice, 3u);
  EXPECT_EQ((*t1)[2].user, 2u);  // 2.25 ticks, whole ticks only
  EXPECT_EQ((*t1)[2].idle, 147u);
}

TEST(SimHostStats, TickCounterWrapsAt32Bits) {
  Loaded l = loadHost(R"({"hostStats": {"processors": [
      {"user": 10, "system": 0, "idle": 90, "start": {"user": 4294967290}}]}})");
  l.clock->advance(1.0);
  // 4294967290 + 10 = 4294967300, which is 4 past 2^32.
  EXPECT_EQ((*l.p.hostStats->processorTicks())[0].user, 4u);
}

TEST(SimHostStats, EmptyProcessorListIsASuccessfulCall) {
  // An empty list is a value, unlike a missing one, for which the call fails.
  Loaded l = loadHost(R"({"hostStats": {"processors": []}})");
  auto ticks = l.p.hostStats->processorTicks();
  ASSERT_TRUE(ticks);
  EXPECT_TRUE(ticks->empty());
}

TEST(SimHostStats, MemoryPageSizeAndLoad) {
  Loaded l = loadHost(R"({"hostStats": {"vm": {"active": 1, "wired": 2, "compressor": 3, "external": 4294967295},
      "pageSize": 4096, "loadAverage": [1.5, 1.25, 0]}})");
  const auto vm = l.p.hostStats->vmStatistics();
  ASSERT_TRUE(vm);
  EXPECT_EQ(vm->active, 1u);
  EXPECT_EQ(vm->wired, 2u);
  EXPECT_EQ(vm->compressor, 3u);
  EXPECT_EQ(vm->external, 4294967295u);
  EXPECT_EQ(l.p.hostStats->kernelPageSize(), 4096u);
  const auto load = l.p.hostStats->loadAverage();
  ASSERT_TRUE(load);
  EXPECT_EQ((*load)[0], 1.5);
  EXPECT_EQ((*load)[1], 1.25);
}

TEST(SimHostStats, MissingMembersFailTheirCallOnly) {
  Loaded l = loadHost(R"({"hostStats": {"pageSize": 16384}})");
  EXPECT_FALSE(l.p.hostStats->processorTicks());
  EXPECT_FALSE(l.p.hostStats->vmStatistics());
  EXPECT_FALSE(l.p.hostStats->loadAverage());
  EXPECT_EQ(l.p.hostStats->kernelPageSize(), 16384u);

  Loaded none = loadHost("{}");
  EXPECT_FALSE(none.p.hostStats->processorTicks());
  EXPECT_FALSE(none.p.hostStats->kernelPageSize());
}

}  // namespace
}  // namespace pendra::platform::sim
