/*
 * Checks `cpuSample`, which turns successive sets of processor tick counters into percentages. The
 * fixture owns the previous samples and passes them into each call, so the order of calls within a
 * test matters: the first sets a baseline and later ones measure from it. A scripted statistics
 * source supplies ticks and load, while the counts of performance and efficiency processors come
 * from simulated `sysctl` values.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "collector/samplers.h"
#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using platform::CoreTicks;

// Hands out whatever ticks the test sets; absent ticks are a failed call.
class ScriptedHostStats final : public platform::HostStats {
 public:
  std::optional<std::vector<CoreTicks>> ticks;
  std::optional<std::array<double, 3>> load;
  std::optional<std::vector<CoreTicks>> processorTicks() override { return ticks; }
  std::optional<std::array<double, 3>> loadAverage() override { return load; }
};

struct Fixture {
  platform::Platform p;
  std::shared_ptr<ScriptedHostStats> stats = std::make_shared<ScriptedHostStats>();
  std::vector<CoreSample> prevCore;
  CPU sample(std::optional<std::vector<CoreTicks>> ticks) {
    stats->ticks = std::move(ticks);
    return cpuSample(p, prevCore);
  }
};

// `sysctl` is the JSON object of the machine's named values.
Fixture fixture(const std::string& sysctl = "{}") {
  Fixture f{testing::simulated("{\"sysctl\": " + sysctl + "}").p, std::make_shared<ScriptedHostStats>(), {}};
  // The platform and the fixture share one statistics object, so ticks or load set through `stats`
  // are what the next `cpuSample` call gets.
  f.p.hostStats = f.stats;
  return f;
}

constexpr std::uint32_t kTop = 0xFFFFFFFFu;

TEST(CpuSample, FirstCallReportsZerosAndStoresEveryProcessor) {
  Fixture f = fixture();
  const CPU cpu = f.sample(std::vector<CoreTicks>(8, CoreTicks{500, 200, 1000, 30}));
  EXPECT_EQ(cpu.cores, std::vector<double>(8, 0.0));
  EXPECT_EQ(cpu.percent, 0);
  EXPECT_EQ(cpu.user, 0);
  EXPECT_EQ(cpu.sys, 0);
  ASSERT_EQ(f.prevCore.size(), 8u);
  // Nice ticks are stored with the user ones, 500 + 30 = 530, and the total is 500 + 200 + 1000 +
  // 30 = 1730.
  EXPECT_EQ(f.prevCore[0].total, 1730u);
  EXPECT_EQ(f.prevCore[0].idle, 1000u);
  EXPECT_EQ(f.prevCore[0].user, 530u);
  EXPECT_EQ(f.prevCore[0].system, 200u);
}

struct TwoCalls {
  const char* name;
  CoreTicks before, after;
  double core, user, sys;
};
void PrintTo(const TwoCalls& c, std::ostream* os) { *os << c.name; }

class CpuSampleStep : public ::testing::TestWithParam<TwoCalls> {};

TEST_P(CpuSampleStep, OneProcessorBetweenTwoCalls) {
  const TwoCalls& c = GetParam();
  Fixture f = fixture();
  // The result is dropped; this call is there to store the baseline for the next one.
  f.sample(std::vector<CoreTicks>{c.before});
  const CPU cpu = f.sample(std::vector<CoreTicks>{c.after});
  ASSERT_EQ(cpu.cores.size(), 1u);
  EXPECT_DOUBLE_EQ(cpu.cores[0], c.core);
  EXPECT_DOUBLE_EQ(cpu.percent, c.core);
  EXPECT_DOUBLE_EQ(cpu.user, c.user);
  EXPECT_DOUBLE_EQ(cpu.sys, c.sys);
}

// In `WrappedCounters` user goes from 4294967286 to 20, which is 30 ticks modulo 2^32; with 10
// system and 60 idle ticks that is 40 busy out of 100. In `Clamped` the total wraps to 10 while
// idle grew by 20, so the busy share falls below 0 and the user share rises above 100. The
// generator turns case names into test names, so they must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuSampleStep,
    ::testing::Values(
        TwoCalls{"Moved", {100, 50, 400, 0}, {130, 60, 460, 0}, 40, 30, 10},
        TwoCalls{"NiceCountsAsUserAndBusy", {100, 50, 400, 5}, {120, 60, 460, 15}, 40, 30, 10},
        TwoCalls{"DidNotMove", {100, 50, 400, 5}, {100, 50, 400, 5}, 0, 0, 0},
        TwoCalls{"OnlyIdle", {100, 50, 400, 5}, {100, 50, 500, 5}, 0, 0, 0},
        TwoCalls{"FullyBusy", {100, 50, 400, 0}, {175, 75, 400, 0}, 100, 75, 25},
        // user and idle cross 2^32 between the calls, and so does the total
        TwoCalls{"WrappedCounters", {kTop - 9, 50, kTop - 49, 0}, {20, 60, 10, 0}, 40, 30, 10},
        // inconsistent counters give shares outside 0..100, which are clamped
        TwoCalls{"Clamped", {0, 0, 0, 0}, {kTop - 9, 0, 20, 0}, 0, 100, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// The unmoved second processor adds 0 but still divides the sums: 40 / 2 = 20, 30 / 2 = 15 and 10
// / 2 = 5.
TEST(CpuSample, ProcessorWithoutTicksStillCountsInTheMeans) {
  Fixture f = fixture();
  f.sample(std::vector<CoreTicks>{{0, 0, 0, 0}, {7, 7, 7, 7}});
  const CPU cpu = f.sample(std::vector<CoreTicks>{{30, 10, 60, 0}, {7, 7, 7, 7}});
  EXPECT_EQ(cpu.cores, (std::vector<double>{40, 0}));
  EXPECT_DOUBLE_EQ(cpu.percent, 20);
  EXPECT_DOUBLE_EQ(cpu.user, 15);
  EXPECT_DOUBLE_EQ(cpu.sys, 5);
}

// Two processors cannot be matched with four earlier ones, so the call reports zeros but stores
// the new ticks. The following call measures from those: 40 busy of 100 ticks.
TEST(CpuSample, ChangedProcessorCountRestartsTheMeasurement) {
  Fixture f = fixture();
  f.sample(std::vector<CoreTicks>(4, CoreTicks{0, 0, 0, 0}));
  const CPU changed = f.sample(std::vector<CoreTicks>(2, CoreTicks{30, 10, 60, 0}));
  EXPECT_EQ(changed.cores, (std::vector<double>{0, 0}));
  EXPECT_EQ(changed.percent, 0);
  EXPECT_EQ(f.prevCore.size(), 2u);
  const CPU next = f.sample(std::vector<CoreTicks>(2, CoreTicks{60, 20, 120, 0}));
  EXPECT_EQ(next.cores, (std::vector<double>{40, 40}));
  EXPECT_DOUBLE_EQ(next.percent, 40);
}

TEST(CpuSample, FailedCallKeepsThePreviousTicks) {
  Fixture f = fixture(R"({"hw.perflevel0.logicalcpu": 8})");
  f.sample(std::vector<CoreTicks>{{0, 0, 0, 0}});
  const CPU failed = f.sample(std::nullopt);
  EXPECT_TRUE(failed.cores.empty());
  EXPECT_EQ(failed.percent, 0);
  // This count comes from `sysctl`, so it survives a failed statistics call.
  EXPECT_EQ(failed.perfCount, 8);
  ASSERT_EQ(f.prevCore.size(), 1u);
  EXPECT_EQ(f.prevCore[0].total, 0u);
  // The next successful call measures from the last successful one.
  const CPU next = f.sample(std::vector<CoreTicks>{{30, 10, 60, 0}});
  EXPECT_EQ(next.cores, std::vector<double>{40});
}

// An empty list is a successful reading, unlike `nullopt`, so it replaces the baseline. The mean
// over no processors must come out as 0, not as a division by zero.
TEST(CpuSample, ZeroProcessorsEmptiesThePreviousTicks) {
  Fixture f = fixture();
  f.sample(std::vector<CoreTicks>(2, CoreTicks{}));
  const CPU cpu = f.sample(std::vector<CoreTicks>{});
  EXPECT_TRUE(cpu.cores.empty());
  EXPECT_TRUE(f.prevCore.empty());
  EXPECT_EQ(cpu.percent, 0);
}

struct LevelCase {
  const char* name;
  const char* sysctl;
  std::optional<std::size_t> processors;  // absent: the statistics call fails
  std::int64_t perf, eff;
};
void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class CpuSampleLevels : public ::testing::TestWithParam<LevelCase> {};

TEST_P(CpuSampleLevels, PerformanceAndEfficiencyCounts) {
  const LevelCase& c = GetParam();
  Fixture f = fixture(c.sysctl);
  std::optional<std::vector<CoreTicks>> ticks;
  // Only the number of entries matters here. Without a count `ticks` stays empty, which makes the
  // statistics call fail.
  if (c.processors) ticks.emplace(*c.processors);
  const CPU cpu = f.sample(ticks);
  EXPECT_EQ(cpu.perfCount, c.perf);
  EXPECT_EQ(cpu.effCount, c.eff);
}

// When both level counts are missing, zero or negative, the number of processors stands in as the
// performance count with 0 efficiency ones. With failed statistics as well, both are 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CpuSampleLevels,
    ::testing::Values(
        LevelCase{"BothLevels", R"({"hw.perflevel0.logicalcpu": 8, "hw.perflevel1.logicalcpu": 2})", 10, 8, 2},
        LevelCase{"NoLevelsFallsBackToProcessorCount", "{}", 4, 4, 0},
        LevelCase{"ZeroCountsFallBack", R"({"hw.perflevel0.logicalcpu": 0, "hw.perflevel1.logicalcpu": 0})", 6, 6, 0},
        LevelCase{"NegativeCountsFallBack", R"({"hw.perflevel0.logicalcpu": -1, "hw.perflevel1.logicalcpu": -3})", 6, 6, 0},
        LevelCase{"NoStatisticsWithLevels", R"({"hw.perflevel0.logicalcpu": 8, "hw.perflevel1.logicalcpu": 4})",
                  std::nullopt, 8, 4},
        LevelCase{"NoStatisticsNoLevels", "{}", std::nullopt, 0, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// Load does not depend on the ticks: it is reported although both calls here fail to get any.
TEST(CpuSample, LoadAverageIsTheOneMinuteFigureOrZero) {
  Fixture f = fixture();
  f.stats->load = std::array<double, 3>{2.5, 1.5, 0.5};
  EXPECT_DOUBLE_EQ(f.sample(std::nullopt).load, 2.5);
  f.stats->load.reset();
  EXPECT_EQ(f.sample(std::nullopt).load, 0);
}

}  // namespace
}  // namespace pendra::collector
