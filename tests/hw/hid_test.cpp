/*
 * Checks how hidCelsius() picks one temperature from a list of HID sensors, and that it leaves no
 * event client behind. machine() turns a JSON section into a simulated platform, hidCelsius() runs
 * on its hid part, and simHid() then gives the simulation's counts of clients made and still
 * alive.
 */
#include "hw/hid.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/hid.h"
#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::hw {
namespace {

platform::Platform machine(const std::string& hidSection) {
  return testing::simulated(R"({"hid": )" + hidSection + "}").p;
}

// The cast is valid only for platforms whose hid is simulated, as those from machine() are.
platform::sim::SimHID& simHid(platform::Platform& p) { return static_cast<platform::sim::SimHID&>(*p.hid); }

TEST(HidCelsius, FiltersAndChoice) {
  struct Case {
    const char* what;
    const char* sensors;
    std::optional<double> celsius;
  };
  // Excluded names and readings outside 15 to 115 drop out; then the hottest processor sensor
  // wins, and the hottest other one counts only if no processor sensor is left. In the window case
  // 115 and 15 both go, which leaves the choice between 40 and 114.9.
  const Case cases[] = {
      {"nand dropped", R"([{"product": "PMU tdie1", "celsius": 52}, {"product": "NAND CH0 temp", "celsius": 70}])", 52},
      {"hottest other, one unnamed",
       R"([{"product": "gas gauge", "celsius": 31}, {"celsius": 36}])", 36},
      {"window is open at both ends",
       R"([{"product": "PMU tdie1", "celsius": 115}, {"product": "PMU tdie2", "celsius": 15},
           {"product": "ambient", "celsius": 40}, {"product": "ambient 2", "celsius": 114.9}])", 114.9},
      {"exclusion before class",
       R"([{"product": "PMU tcal die", "celsius": 90}, {"product": "ambient", "celsius": 30}])", 30},
      {"capitals are lowered", R"([{"product": "SOC MTR Temp Sensor0", "celsius": 50},
                                   {"product": "ambient", "celsius": 60}])", 50},
      {"a name that is not text is unnamed", R"([{"product": 42, "celsius": 40}, {"product": {"$data": "4350"}, "celsius": 41}])", 41},
      {"null entries and silent sensors skipped",
       R"([{"absent": true}, {"product": "PMU tdie1"}, {"product": "PMU tdie2", "celsius": 48}])", 48},
      {"hottest of the chosen list",
       R"([{"product": "PMU tdie1", "celsius": 50}, {"product": "PMU tdie2", "celsius": 55}, {"product": "PMU tdie3", "celsius": 53}])", 55},
      {"battery and nand only", R"([{"product": "gas gauge battery", "celsius": 35}, {"product": "NAND CH0 temp", "celsius": 40}])",
       std::nullopt},
      {"far outside the window", R"([{"product": "PMU tdie1", "celsius": 1000}])", std::nullopt},
      {"no sensors", "[]", std::nullopt},
      {"other usage pages are not matched", R"([{"product": "PMU tdie1", "celsius": 60, "usagePage": 65282},
                                               {"product": "PMU tdie2", "celsius": 50, "usage": 6},
                                               {"product": "ambient", "celsius": 30}])", 30},
  };
  for (const auto& c : cases) {
    auto p = machine(std::string(R"({"sensors": )") + c.sensors + "}");
    EXPECT_EQ(hidCelsius(*p.hid), c.celsius) << c.what;
    // The client must be released on the paths without a reading too, not just after a success.
    EXPECT_EQ(simHid(p).liveClients(), 0u) << c.what;
  }
}

// The ambient sensor is the hotter one, so 40 comes back only if the name counts as a processor
// sensor; otherwise the answer would be 60.
TEST(HidCelsius, EachClassSubstringMakesASensorProcessorClass) {
  for (const char* name : {"pACC MTR Temp Sensor2", "eACC", "CPU 1", "SOC", "PMU tdie1", "die", "mtr temp", "PMU tp3g"}) {
    auto p = machine(std::string(R"({"sensors": [{"product": ")") + name +
                     R"(", "celsius": 40}, {"product": "ambient", "celsius": 60}]})");
    EXPECT_EQ(hidCelsius(*p.hid), 40) << name;
  }
}

TEST(HidCelsius, AbsentWhenAnyFunctionIsMissingAndNoClientIsMade) {
  for (const std::string name : platform::kHidFunctions) {
    auto p = machine(R"({"missingFunctions": [")" + name + R"("], "sensors": [{"product": "PMU tdie1", "celsius": 50}]})");
    EXPECT_FALSE(hidCelsius(*p.hid)) << name;
    // A second call must give the same answer, and the count below shows that neither got as far
    // as making a client.
    EXPECT_FALSE(hidCelsius(*p.hid)) << name;
    EXPECT_EQ(simHid(p).clientsCreated(), 0u) << name;
  }
}

TEST(HidCelsius, AbsentWithoutClientOrServicesAndTheClientIsReleased) {
  auto noClient = machine(R"({"noClient": true, "sensors": [{"product": "PMU tdie1", "celsius": 50}]})");
  EXPECT_FALSE(hidCelsius(*noClient.hid));

  auto noServices = machine(R"({"noServices": true, "sensors": [{"product": "PMU tdie1", "celsius": 50}]})");
  EXPECT_FALSE(hidCelsius(*noServices.hid));
  // Here a client was made before the services turned out to be missing, so it has to be released
  // on the way out.
  EXPECT_EQ(simHid(noServices).clientsCreated(), 1u);
  EXPECT_EQ(simHid(noServices).liveClients(), 0u);

  platform::HIDEvents none;  // no event system at all
  EXPECT_FALSE(hidCelsius(none));
}

}  // namespace
}  // namespace pendra::hw
