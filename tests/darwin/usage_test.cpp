#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/darwin/usage.h"

namespace pendra::platform::darwin {
namespace {

// A system's answers: the flavours it refuses, and the figures it writes.
struct System {
  bool knowsV6 = true;
  int err = 0;  // for every call that is not refused for its flavour
  std::vector<int> calls;
  UsageRecords records() {
    return UsageRecords([this](std::int32_t, int flavor, UsageRecord& r) {
      calls.push_back(flavor);
      if (flavor == kUsageV6 && !knowsV6) {
        r.fill(0xAB);  // what a refusing call leaves is not to be read
        return EINVAL;
      }
      if (err != 0) return err;
      setUsageField(r, usagerecord::kBilledEnergy, 5000);
      if (flavor == kUsageV6) setUsageField(r, usagerecord::kEnergyNj, 7000);
      return 0;
    });
  }
};

TEST(UsageRecords, TheNewestVersionWhereTheSystemHasIt) {
  System s;
  auto records = s.records();
  UsageRecord r{};
  ASSERT_EQ(records.read(42, r), 0);
  EXPECT_EQ(usageField(r, usagerecord::kEnergyNj), 7000u);
  EXPECT_EQ(s.calls, (std::vector<int>{kUsageV6}));
}

TEST(UsageRecords, AnOlderSystemGetsVersionFourFromThenOn) {
  System s;
  s.knowsV6 = false;
  auto records = s.records();
  UsageRecord r{};
  ASSERT_EQ(records.read(42, r), 0);
  EXPECT_EQ(usageField(r, usagerecord::kBilledEnergy), 5000u);
  EXPECT_EQ(usageField(r, usagerecord::kEnergyNj), 0u);  // cleared, not the refused call's bytes
  ASSERT_EQ(records.read(43, r), 0);
  EXPECT_EQ(s.calls, (std::vector<int>{kUsageV6, kUsageV4, kUsageV4}));
}

TEST(UsageRecords, OtherRefusalsAreTheProcessesOwn) {
  for (const int err : {ESRCH, EPERM}) {
    System s;
    s.err = err;
    auto records = s.records();
    UsageRecord r{};
    EXPECT_EQ(records.read(1, r), err);
    EXPECT_EQ(records.read(2, r), err);
    EXPECT_EQ(s.calls, (std::vector<int>{kUsageV6, kUsageV6})) << "a refused process is no refused version";
  }
}

}  // namespace
}  // namespace pendra::platform::darwin
