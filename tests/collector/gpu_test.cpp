// Graphics utilisation and core count from the registry walk.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "collector/samplers.h"
#include "tests/collector/recording.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using platform::Dict;
using platform::Value;

// Calls gpuStats directly, without a registry. The function's own key order decides which figure
// wins: the first case lists the renderer's 40 ahead of the device's 55 and still expects 55.
TEST(GpuStats, FirstNumberInKeyOrderHeldTo0To100) {
  struct Case {
    const char* what;
    Dict stats;
    std::optional<double> want;
  };
  // A NaN is still of a number type, so it is not passed over as text is; holding it to the range
  // yields 100.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Signed, unsigned and floating values all count as numbers. A truth value does not, so true is
  // skipped instead of being read as 1, and the search goes on to the next key.
  const Case cases[] = {
      {"device before renderer", Dict{{{"Renderer Utilization %", 40}, {"Device Utilization %", 55}}}, 55.0},
      {"last key alone", Dict{{{"Device Utilization%", 12}}}, 12.0},
      {"tiler before activity", Dict{{{"GPU Activity(%)", 70}, {"Tiler Utilization %", 5.5}}}, 5.5},
      {"above 100", Dict{{{"Device Utilization %", 130}}}, 100.0},
      {"below 0", Dict{{{"Device Utilization %", -5}}}, 0.0},
      {"not a number becomes 100", Dict{{{"Device Utilization %", nan}}}, 100.0},
      {"text passed over", Dict{{{"Device Utilization %", "high"}, {"Renderer Utilization %", 30}}}, 30.0},
      {"truth value passed over", Dict{{{"Device Utilization %", true}, {"Tiler Utilization %", 8}}}, 8.0},
      {"unsigned", Dict{{{"GPU Activity(%)", Value(std::uint64_t{42})}}}, 42.0},
      {"empty", Dict{}, std::nullopt},
      {"no known key", Dict{{{"In use system memory", 1024}}}, std::nullopt},
  };
  // Exact comparison works here because the expected values are either passed through unchanged or
  // are the limits 0 and 100. Two empty optionals compare equal, which covers the cases without a
  // figure.
  for (const auto& c : cases) EXPECT_EQ(gpuStats(c.stats), c.want) << c.what;
}

// The registry is the text of a JSON array of services. The two figures are expected
// independently, so either can be empty while the other is found.
struct GpuCase {
  const char* name;
  std::string registry;
  std::optional<double> percent;
  std::optional<std::int64_t> cores;
};
// Names the case in a failure message, as the instantiated tests themselves are only numbered.
void PrintTo(const GpuCase& c, std::ostream* os) { *os << c.name; }

class GpuSample : public ::testing::TestWithParam<GpuCase> {};

// Runs the full sample on each registry. peak1h has to stay empty in each case, since gpuSample
// does not fill it.
TEST_P(GpuSample, FirstFiguresOfTheWalk) {
  const GpuCase& c = GetParam();
  platform::Platform p = pendra::testing::simulated(R"j({"registry": )j" + c.registry + "}").p;
  const GPU g = gpuSample(p);
  EXPECT_EQ(g.percent, c.percent);
  EXPECT_EQ(g.cores, c.cores);
  EXPECT_FALSE(g.peak1h);
}

// An entry of the class with the given properties' JSON, and children.
std::string entry(const char* cls, const std::string& props, const std::string& children = "") {
  // The properties come as bare members without braces, so callers can join several with commas,
  // and an empty text gives an empty object. The children member is left out when there are none:
  // entry("IOService", "") gives {"class": "IOService", "properties": {}}.
  return std::string(R"j({"class": ")j") + cls + R"j(", "properties": {)j" + props + "}" +
         (children.empty() ? "" : R"j(, "children": [)j" + children + "]") + "}";
}
// The value is text pasted in as it stands, so "23" becomes the number 23. The result is one
// member without a trailing comma; callers that add another must write the comma themselves.
std::string stats(const char* value) { return std::string(R"j("PerformanceStatistics": {"Device Utilization %": )j") + value + "}"; }

// A service with a chain of plain children below it; the entry at `depth`
// carries the properties.
std::string chain(int depth, const std::string& props) {
  // Built from the inside out, starting with the entry that carries the properties. For depth 2
  // the loop wraps it once, and the IOGPU service goes on top as depth 0, leaving the carrier two
  // levels below.
  std::string e = entry("IOService", props);
  for (int d = depth - 1; d > 0; --d) e = entry("IOService", "", e);
  // At depth 0 the service itself carries the properties and the prepared entry is not used.
  return "[" + (depth == 0 ? entry("IOGPU", props) : entry("IOGPU", "", e)) + "]";
}

// Each figure is kept from the first place that gives it, and the walk goes on for the other. An
// entry's own properties come before its children, and the first child's whole subtree before the
// second child. Classes are taken in the order IOGPU, AGXAccelerator, IOAccelerator: in
// ClassOrderNotEntryOrder, IOGPU gives 20, AGXAccelerator gives 8, and the IOAccelerator listed
// first adds nothing. A core count is cut to an integer (10.9 gives 10); text, values below one
// and values out of range are skipped. Entries are read down to depth 5, counting the service as
// 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuSample,
    ::testing::Values(
        GpuCase{"NoGraphicsServices", "[" + entry("IOMedia", R"j("gpu-core-count": 8)j") + "]", std::nullopt,
                std::nullopt},
        GpuCase{"BothOnTheService", "[" + entry("IOGPU", R"j("gpu-core-count": 10, )j" + stats("23")) + "]", 23.0, 10},
        GpuCase{"CoresDeeperThanUtilisation",
                "[" + entry("IOGPU", stats("40"), entry("IOService", "", entry("IOService", R"j("gpu-core-count": 8)j"))) +
                    "]",
                40.0, 8},
        GpuCase{"CoreCountTruncated", "[" + entry("IOGPU", R"j("gpu-core-count": 10.9)j") + "]", std::nullopt, 10},
        GpuCase{"ZeroCoresKeepsLooking",
                "[" + entry("IOGPU", R"j("gpu-core-count": 0)j", entry("IOService", R"j("gpu-core-count": 16)j")) + "]",
                std::nullopt, 16},
        GpuCase{"CoreCountNotANumberKeepsLooking",
                "[" + entry("IOGPU", R"j("gpu-core-count": "8")j", entry("IOService", R"j("gpu-core-count": 4)j")) + "]",
                std::nullopt, 4},
        GpuCase{"CoreCountBelowOneKeepsLooking",
                "[" + entry("IOGPU", R"j("gpu-core-count": -3)j", entry("IOService", R"j("gpu-core-count": 4)j")) + "]",
                std::nullopt, 4},
        GpuCase{"CoreCountBeyondRange", "[" + entry("IOGPU", R"j("gpu-core-count": 1e30)j") + "]", std::nullopt,
                std::nullopt},
        GpuCase{"EmptyStatisticsKeepLooking",
                "[" + entry("IOGPU", R"j("PerformanceStatistics": {})j", entry("IOService", stats("30"))) + "]", 30.0,
                std::nullopt},
        GpuCase{"StatisticsNotADictionary",
                "[" + entry("IOGPU", R"j("PerformanceStatistics": 50)j", entry("IOService", stats("35"))) + "]", 35.0,
                std::nullopt},
        GpuCase{"OwnPropertiesBeforeChildren",
                "[" + entry("IOGPU", stats("10"), entry("IOService", stats("20") + R"j(, "gpu-core-count": 4)j")) + "]",
                10.0, 4},
        GpuCase{"FirstChildBeforeSecond",
                "[" + entry("IOGPU", "",
                            entry("IOService", "", entry("IOService", R"j("gpu-core-count": 4)j")) + "," +
                                entry("IOService", R"j("gpu-core-count": 8)j")) +
                    "]",
                std::nullopt, 4},
        GpuCase{"EveryServiceOfAClass",
                "[" + entry("IOGPU", stats("12")) + "," + entry("IOGPU", R"j("gpu-core-count": 7)j") + "]", 12.0, 7},
        GpuCase{"NextClassFillsOnlyWhatIsMissing",
                "[" + entry("IOGPU", stats("15")) + "," +
                    entry("AGXAccelerator", R"j("gpu-core-count": 10, )j" + stats("90")) + "]",
                15.0, 10},
        GpuCase{"ClassOrderNotEntryOrder",
                "[" + entry("IOAccelerator", R"j("gpu-core-count": 2, )j" + stats("70")) + "," +
                    entry("AGXAccelerator", R"j("gpu-core-count": 8)j") + "," + entry("IOGPU", stats("20")) + "]",
                20.0, 8},
        GpuCase{"ClassWithBothEndsTheSearch",
                "[" + entry("IOGPU", R"j("gpu-core-count": 10, )j" + stats("5")) + "," +
                    entry("IOAccelerator", R"j("gpu-core-count": 99, )j" + stats("99")) + "]",
                5.0, 10},
        GpuCase{"DepthFiveIsRead", chain(5, R"j("gpu-core-count": 6, )j" + stats("44")), 44.0, 6},
        GpuCase{"DepthSixIsNeverRead", chain(6, R"j("gpu-core-count": 6, )j" + stats("44")), std::nullopt,
                std::nullopt}));

// A machine without any registry is a normal result, not a failure: the sample comes back with its
// fields empty.
TEST(GpuSample, NoRegistryGivesAnEmptyRecord) {
  platform::Platform p = pendra::testing::simulated("{}").p;
  const GPU g = gpuSample(p);
  EXPECT_FALSE(g.percent);
  EXPECT_FALSE(g.cores);
  EXPECT_FALSE(g.peak1h);
}

// The recorded lookups show the cost of a sample, which the figures alone would not reveal.
TEST(GpuSample, StopsAfterTheFirstClassThatGivesBoth) {
  auto m = pendra::testing::simulated(R"j({"registry": [)j" + entry("IOGPU", R"j("gpu-core-count": 10, )j" + stats("5")) +
                                      "]}");
  const auto rec = pendra::testing::record(m.p);
  gpuSample(m.p);
  // IOGPU supplies both figures, so the other two classes are not looked up at all.
  EXPECT_EQ(rec.registry->classesLookedUp, std::vector<std::string>{"IOGPU"});

  // With the core count still missing after IOGPU, the search has to go through the remaining
  // classes, and it ends there even though nothing more is found.
  auto partial = pendra::testing::simulated(R"j({"registry": [)j" + entry("IOGPU", stats("5")) + "]}");
  const auto rec2 = pendra::testing::record(partial.p);
  gpuSample(partial.p);
  // The extra parentheses are needed: the preprocessor would otherwise split the braced list at
  // its commas into further macro arguments.
  EXPECT_EQ(rec2.registry->classesLookedUp, (std::vector<std::string>{"IOGPU", "AGXAccelerator", "IOAccelerator"}));
}

}  // namespace
}  // namespace pendra::collector
