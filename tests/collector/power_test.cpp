// Power draw from the SMC power keys, with the battery and the sum of the
// parts standing in for a missing whole-machine figure.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "collector/samplers.h"
#include "hw/smcclient.h"
#include "tests/collector/recording.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using Keys = std::vector<std::pair<const char*, double>>;

// Power keys as single-precision values, and optionally a battery controller
// drawing the given watts at 10 V.
std::string powerMachine(const Keys& keys, std::optional<double> batteryWatts = std::nullopt) {
  std::string text = R"j({"smc": {"keys": {)j";
  const char* sep = "";
  for (const auto& [key, value] : keys) {
    text += sep + std::string("\"") + key + R"j(": {"type": "flt ", "value": )j" + std::to_string(value) + "}";
    sep = ", ";
  }
  text += "}}";
  if (batteryWatts) {
    text += R"j(, "registry": [{"class": "AppleSmartBattery", "properties": {"InstantAmperage": )j" +
            std::to_string(static_cast<long long>(-*batteryWatts * 100)) + R"j(, "Voltage": 10000}}])j";
  }
  return text + "}";
}

struct PowerCase {
  const char* name;
  std::string machine;
  std::optional<double> watts, cpuWatts, gpuWatts;
};
void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

// Absent and zero are different answers, so presence is compared before the value. A failed ASSERT
// leaves only this helper, so the caller's remaining figures are still checked. The tolerance
// covers values such as 14.2 that single precision cannot hold exactly.
void expectNear(const std::optional<double>& got, const std::optional<double>& want, const char* what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what;
  if (got) {
    EXPECT_NEAR(*got, *want, 1e-5) << what;
  }
}

class PowerSample : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerSample, WindowsGroupsAndFallbacks) {
  const PowerCase& c = GetParam();
  auto m = pendra::testing::simulated(c.machine);
  // The sampler borrows the connection; the test opens it and closes it again.
  const auto conn = hw::smcOpen(*m.p.smc);
  ASSERT_TRUE(conn);
  const Power w = powerSample(m.p, conn);
  m.p.smc->close(*conn);
  expectNear(w.watts, c.watts, "watts");
  expectNear(w.cpuWatts, c.cpuWatts, "cpuWatts");
  expectNear(w.gpuWatts, c.gpuWatts, "gpuWatts");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerSample,
    ::testing::Values(
        PowerCase{"FirstTotalInItsWindow", powerMachine({{"PSTR", 0.1}, {"PDTR", 14.2}}), 14.2, std::nullopt, std::nullopt},
        PowerCase{"SystemTotalBeforeDelivered", powerMachine({{"PSTR", 11.7}, {"PDTR", 14.2}}), 11.7, std::nullopt,
                  std::nullopt},
        PowerCase{"TotalOutOfWindowFallsToTheBattery", powerMachine({{"PDTR", 300}}, 18.0), 18.0, std::nullopt,
                  std::nullopt},
        PowerCase{"SmcTotalWinsOverTheBattery", powerMachine({{"PSTR", 12}}, 18.0), 12.0, std::nullopt, std::nullopt},
        PowerCase{"SumOfTheParts", powerMachine({{"PCPT", 6.5}, {"PG0R", 1.25}}), 7.75, 6.5, 1.25},
        PowerCase{"BatteryBeforeTheSum", powerMachine({{"PCPT", 6.5}, {"PG0R", 1.25}}, 9.0), 9.0, 6.5, 1.25},
        PowerCase{"ProcessorAloneGivesNoTotal", powerMachine({{"PHPC", 4}, {"PG0R", 200}}), std::nullopt, 4.0,
                  std::nullopt},
        PowerCase{"FirstGraphicsKeyInItsWindow", powerMachine({{"PG0R", 0.04}, {"PGTR", 0.9}, {"PCPG", 2}}), std::nullopt,
                  std::nullopt, 0.9},
        PowerCase{"FirstProcessorKeyInItsWindow",
                  powerMachine({{"PCPT", 300}, {"PHPC", 5}, {"PCPC", 7}, {"PC0R", 8}, {"PC0C", 9}}), std::nullopt, 5.0,
                  std::nullopt},
        PowerCase{"LastKeysOfEachGroup", powerMachine({{"PC0C", 9}, {"PCPG", 2}}), 11.0, 9.0, 2.0},
        PowerCase{"UpperEdgesExcluded", powerMachine({{"PSTR", 250}, {"PCPT", 250}, {"PG0R", 150}}), std::nullopt,
                  std::nullopt, std::nullopt},
        PowerCase{"NegativeReadings", powerMachine({{"PSTR", -5}, {"PCPT", -1}, {"PGTR", -1}}), std::nullopt, std::nullopt,
                  std::nullopt},
        PowerCase{"NoKeysNoBattery", powerMachine({}), std::nullopt, std::nullopt, std::nullopt}));

TEST(PowerSample, ReadsAllSevenMainKeysAndStopsAtTheFirstGraphicsFigure) {
  auto m = pendra::testing::simulated(powerMachine({{"PSTR", 10}, {"PCPT", 3}, {"PGTR", 0.9}, {"PG0F", 2}}, 18.0));
  const auto rec = pendra::testing::record(m.p);
  const auto conn = hw::smcOpen(*m.p.smc);
  ASSERT_TRUE(conn);
  const Power w = powerSample(m.p, conn);
  EXPECT_EQ(w.watts, 10.0);
  EXPECT_EQ(rec.smc->keysRead,
            (std::vector<std::string>{"PSTR", "PDTR", "PCPT", "PHPC", "PCPC", "PC0R", "PC0C", "PG0R", "PGTR"}));
  // With an SMC total the battery is not consulted; the connection is the caller's.
  EXPECT_TRUE(rec.registry->classesLookedUp.empty());
  EXPECT_EQ(rec.smc->closed, 0);
  m.p.smc->close(*conn);
}

TEST(PowerSample, WithoutAConnectionOnlyTheBattery) {
  struct Case {
    const char* what;
    std::string machine;
    std::optional<double> watts;
  };
  const Case cases[] = {
      {"on battery", powerMachine({{"PSTR", 10}, {"PCPT", 3}, {"PG0R", 1}}, 18.0), 18.0},
      {"on mains", powerMachine({{"PSTR", 10}, {"PCPT", 3}, {"PG0R", 1}}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = pendra::testing::simulated(c.machine);
    const auto rec = pendra::testing::record(m.p);
    const Power w = powerSample(m.p, std::nullopt);
    expectNear(w.watts, c.watts, c.what);
    EXPECT_FALSE(w.cpuWatts) << c.what;
    EXPECT_FALSE(w.gpuWatts) << c.what;
    EXPECT_TRUE(rec.smc->keysRead.empty()) << c.what;
  }
}

}  // namespace
}  // namespace pendra::collector
