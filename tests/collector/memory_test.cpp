/*
 * Feeds simulated machines, described as JSON, to the memory sampler and checks the byte figures
 * that come back. Each test passes its description through one helper, which builds the machine,
 * samples it once and returns the result. Page counts and page size come from the host statistics,
 * while installed memory and swap come from sysctl, so either source can be left out without
 * touching the other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/simulated.h"
#include "collector/samplers.h"
#include "platform/sim/machine.h"

namespace pendra::collector {
namespace {

// Returns the sample by value, so it outlives the simulated machine, which is destroyed here.
Memory sampleOf(const std::string& machine) {
  auto m = pendra::testing::simulated(machine);
  return memorySample(m.p);
}

TEST(MemorySample, PageCountsTimesKernelPageSize) {
  const Memory m = sampleOf(R"({
    "sysctl": {
      "hw.memsize": {"$uint64": 17179869184},
      "vm.swapusage": {"$swap": {"total": 2147483648, "available": 1610612736, "used": 536870912}}
    },
    "hostStats": {
      "vm": {"active": 100000, "wired": 50000, "compressor": 20000, "external": 30000},
      "pageSize": 16384
    }
  })");
  EXPECT_EQ(m.activeBytes, 1638400000u);
  EXPECT_EQ(m.wiredBytes, 819200000u);
  EXPECT_EQ(m.compressedBytes, 327680000u);
  EXPECT_EQ(m.cachedBytes, 491520000u);
  // Used memory is active, wired and compressor pages: 170000 * 16384 = 2785280000. The external
  // pages count only as cached.
  EXPECT_EQ(m.usedBytes, 2785280000u);
  EXPECT_EQ(m.totalBytes, 17179869184u);
  EXPECT_EQ(m.swapUsedBytes, 536870912u);
}

TEST(MemorySample, LargestPageCountsDoNotOverflow) {
  const Memory m = sampleOf(R"({"hostStats": {
      "vm": {"active": 4294967295, "wired": 4294967295, "compressor": 4294967295, "external": 0},
      "pageSize": 16384}})");
  EXPECT_EQ(m.activeBytes, 4294967295ull * 16384);
  // Three full 32-bit counts no longer fit in 32 bits, so the sampler has to widen before it adds
  // as well as before it multiplies.
  EXPECT_EQ(m.usedBytes, 3 * 4294967295ull * 16384);
}

TEST(MemorySample, FailedStatisticsLeavesOnlyInstalledMemoryAndSwap) {
  const Memory m = sampleOf(R"({
    "sysctl": {
      "hw.memsize": {"$uint64": 8589934592},
      "vm.swapusage": {"$swap": {"total": 1073741824, "available": 0, "used": 1073741824}}
    },
    "hostStats": {"pageSize": 16384}
  })");
  EXPECT_EQ(m.totalBytes, 8589934592u);
  EXPECT_EQ(m.swapUsedBytes, 1073741824u);
  EXPECT_EQ(m.usedBytes, 0u);
  EXPECT_EQ(m.cachedBytes, 0u);
  EXPECT_EQ(m.activeBytes, 0u);
  EXPECT_EQ(m.wiredBytes, 0u);
  EXPECT_EQ(m.compressedBytes, 0u);
}

TEST(MemorySample, UnreadableNamesGiveZero) {
  // No swap record, a swap record cut short before its used-bytes field, and no memory size.
  EXPECT_EQ(sampleOf("{}").swapUsedBytes, 0u);
  EXPECT_EQ(sampleOf(R"({"sysctl": {"vm.swapusage": {"$hex": "00000040000000000000004000000000"}}})").swapUsedBytes,
            0u);
  EXPECT_EQ(sampleOf("{}").totalBytes, 0u);
  // A readable record with nothing in use gives the same 0 as a missing one.
  EXPECT_EQ(sampleOf(R"({"sysctl": {"vm.swapusage": {"$swap": {"total": 0, "available": 0, "used": 0}}}})")
                .swapUsedBytes,
            0u);
}

}  // namespace
}  // namespace pendra::collector
