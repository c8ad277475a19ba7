// The self-check's answers on described machines: each guess borne out
// where the machine has what the guess expects, and not where it lacks it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "selfcheck/checks.h"
#include "tests/support/simulated.h"

namespace pendra::selfcheck {
namespace {

std::string verdicts(const std::vector<Finding>& findings) {
  std::string out;
  for (const auto& f : findings)
    out += f.verdict == Verdict::bornOut ? 'y' : f.verdict == Verdict::notBornOut ? 'n' : '?';
  return out;
}

// Its usage record's energy grows by 1000 nJ a read, or stays.
class OneProcess final : public platform::Processes {
 public:
  OneProcess(std::size_t field, std::uint64_t step) : field_(field), step_(step) {}
  int usage(std::int32_t pid, platform::UsageRecord& record) override {
    if (pid != 42) return -1;
    record.fill(0);
    platform::setUsageField(record, field_, energy_ += step_);
    return 0;
  }

 private:
  std::size_t field_;
  std::uint64_t step_;
  std::uint64_t energy_ = 5000;
};

struct Machine {
  const char* name;
  const char* file;
  // One letter a guess, in order: HID functions, HID window, report
  // library, its group, SMC, result byte, fan keys, battery, usage record.
  const char* want;
};
void PrintTo(const Machine& m, std::ostream* os) { *os << m.name; }

class SelfCheck : public ::testing::TestWithParam<Machine> {};

TEST_P(SelfCheck, EachGuessAgainstTheMachine) {
  auto clock = std::make_shared<platform::ManualClock>(10.0);
  platform::Platform p =
      testing::simulatedFile(std::string(PENDRA_SOURCE_DIR "/examples/machines/") + GetParam().file, clock);
  p.processes = std::make_shared<OneProcess>(platform::usagerecord::kEnergyNj, 1000);
  int busy = 0;
  const auto findings = selfCheck(p, 42, [&] { ++busy; });
  EXPECT_EQ(verdicts(findings), GetParam().want);
  EXPECT_EQ(busy, 1);
  for (const auto& f : findings) {
    const std::string line = findingLine(f);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_FALSE(f.seen.empty()) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, SelfCheck,
    ::testing::Values(Machine{"TwoFansBatteryDataFullCharge", "macbook-pro-m2.json", "yyyyyyyyy"},
                      // The older group name, no fans to look at.
                      Machine{"FanlessOlderGroupNominalCapacity", "macbook-air-m1.json", "yyynyy?yy"},
                      // Intel: no HID sensors, no report library, no battery.
                      Machine{"IntelDesktop", "imac-intel.json", "ynnyyy?y"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SelfCheckFindings, ReadingsOutsideTheWindowAndAnOlderUsageRecord) {
  auto machine = testing::simulated(R"j({
    "hid": {"sensors": [{"product": "PMU tdie1", "celsius": 5.0}, {"product": "PMU tdie2", "celsius": 130.0}]},
    "registry": [{"class": "AppleSmartBattery", "properties": {"Voltage": 12480}}]
  })j");
  machine.p.processes = std::make_shared<OneProcess>(platform::usagerecord::kBilledEnergy, 1000);
  const auto findings = selfCheck(machine.p, 42, [] {});
  ASSERT_GE(findings.size(), 2u);
  EXPECT_EQ(findings[1].verdict, Verdict::notBornOut);
  EXPECT_NE(findings[1].seen.find("outside: PMU tdie1 5.0, PMU tdie2 130.0"), std::string::npos) << findings[1].seen;
  const auto battery = findings[findings.size() - 2];
  EXPECT_EQ(battery.verdict, Verdict::notBornOut) << battery.seen;
  EXPECT_EQ(findings.back().verdict, Verdict::notBornOut);
  EXPECT_NE(findings.back().seen.find("older version"), std::string::npos) << findings.back().seen;
}

}  // namespace
}  // namespace pendra::selfcheck
