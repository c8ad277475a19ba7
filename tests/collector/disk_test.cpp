/*
 * Checks the disk readings on simulated machines: byte counts summed over the block-storage
 * drivers, and the capacities of the startup volume. A table row carries a machine as JSON, from
 * which the test builds a platform, passes it to diskCumulative() or diskSpace() and compares the
 * result. The two treat absence differently: an unreadable counter adds zero to its sum, while an
 * unreadable capacity is reported as missing. Rows share no state, since each test builds a
 * platform of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/simulated.h"
#include "collector/samplers.h"
#include "platform/sim/machine.h"

namespace pendra::collector {
namespace {

platform::Platform diskMachine(const std::string& text) { return pendra::testing::simulated(text).p; }

// A registry of block-storage drivers, each given by its properties' JSON.
std::string drivers(std::initializer_list<const char*> properties) {
  // The separator is empty before the first driver and a comma afterwards, which keeps the array
  // valid JSON for a list of any length.
  std::string out = R"j({"registry": [)j";
  const char* sep = "";
  for (const char* p : properties) {
    out += sep;
    out += std::string(R"j({"class": "IOBlockStorageDriver", "properties": )j") + p + "}";
    sep = ",";
  }
  return out + "]}";
}

// Holds its machine as a std::string because drivers() builds the text at run time; a const char*
// into that temporary would dangle.
struct SumCase {
  const char* name;
  std::string machine;
  std::uint64_t read, written;
};
// Lets GoogleTest print a failing row by its name instead of its bytes.
void PrintTo(const SumCase& c, std::ostream* os) { *os << c.name; }

class DiskCumulative : public ::testing::TestWithParam<SumCase> {};

TEST_P(DiskCumulative, SumsEveryDriversStatistics) {
  const SumCase& c = GetParam();
  platform::Platform p = diskMachine(c.machine);
  const DiskCounters d = diskCumulative(p);
  EXPECT_EQ(d.read, c.read);
  EXPECT_EQ(d.written, c.written);
}

// Reads and writes are summed separately, so a driver with just one of the keys still adds to that
// side. Numbers are brought into the unsigned 64-bit range: -5 and -7.5 become 0, 1234.9 becomes
// 1234 and 1e30 becomes the maximum. Text, truth values, lists and bytes add nothing. Drivers are
// found at any depth, so a driver under another counts as well: 1 + 2 gives 3, without the 9 of
// the IOMedia entry.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskCumulative,
    ::testing::Values(
        SumCase{"TwoDriversAndOneWithoutStatistics",
                drivers({R"j({"Statistics": {"Bytes (Read)": 1000, "Bytes (Write)": 10}})j",
                         R"j({"Statistics": {"Bytes (Read)": 500, "Bytes (Write)": 20}})j",
                         R"j({"Size": 7})j"}),
                1500, 30},
        SumCase{"NegativeSignedCountIsZero",
                drivers({R"j({"Statistics": {"Bytes (Read)": {"$int": 400}, "Bytes (Write)": {"$int": -5}}})j"}), 400,
                0},
        SumCase{"UnsignedCountBeyondSignedRange",
                drivers({R"j({"Statistics": {"Bytes (Read)": {"$uint": 18000000000000000000}}})j"}),
                18000000000000000000u, 0},
        SumCase{"FloatingCountIsTruncated",
                drivers({R"j({"Statistics": {"Bytes (Read)": {"$double": 1234.9}, "Bytes (Write)": 2.5e3}})j"}), 1234,
                2500},
        SumCase{"NegativeOrHugeFloatingCount",
                drivers({R"j({"Statistics": {"Bytes (Read)": {"$double": -7.5}, "Bytes (Write)": 1e30}})j"}), 0,
                UINT64_MAX},
        SumCase{"NonNumbersCountNothing",
                drivers({R"j({"Statistics": {"Bytes (Read)": "1000", "Bytes (Write)": true}})j",
                         R"j({"Statistics": {"Bytes (Read)": [1], "Bytes (Write)": {"$data": "ff"}}})j"}),
                0, 0},
        SumCase{"DriverWithOneKeyStillCounts",
                drivers({R"j({"Statistics": {"Bytes (Write)": 300}})j", R"j({"Statistics": {"Bytes (Read)": 200}})j"}),
                200, 300},
        SumCase{"StatisticsThatIsNotADictionary",
                drivers({R"j({"Statistics": [1000, 2000]})j", R"j({"Statistics": 5})j"}), 0, 0},
        SumCase{"OtherClassesAreNotCounted",
                R"j({"registry": [{"class": "IOMedia", "properties": {"Statistics": {"Bytes (Read)": 9}}},
                    {"class": "IOBlockStorageDriver", "properties": {"Statistics": {"Bytes (Read)": 1}},
                     "children": [{"class": "IOBlockStorageDriver",
                                   "properties": {"Statistics": {"Bytes (Read)": 2}}}]}]})j",
                3, 0},
        SumCase{"NoRegistry", "{}", 0, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// A registry whose drivers exist but whose properties cannot be read.
class UnreadableRegistry final : public platform::Registry {
 public:
  // Two entries are reported, but nothing else is overridden, so asking for their properties falls
  // to the base class.
  std::optional<std::vector<platform::EntryId>> matchingServices(std::string_view) override {
    return std::vector<platform::EntryId>{1, 2};
  }
};

TEST(DiskCumulativeUnreadable, DriversWithoutPropertiesAddNothing) {
  // Starts from a platform on which nothing is available, so the registry set below is the only
  // source that could answer.
  platform::Platform p = platform::unavailablePlatform(std::make_shared<platform::ManualClock>());
  p.registry = std::make_shared<UnreadableRegistry>();
  const DiskCounters d = diskCumulative(p);
  EXPECT_EQ(d.read, 0u);
  EXPECT_EQ(d.written, 0u);
}

// Plain string literals are enough here, as they live as long as the program.
struct SpaceCase {
  const char* name;
  const char* machine;
  std::optional<std::uint64_t> freeBytes, totalBytes;
};
void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }

class DiskSpaceCases : public ::testing::TestWithParam<SpaceCase> {};

// Compares the optionals themselves, so a missing capacity and a capacity of 0 are told apart.
TEST_P(DiskSpaceCases, StartupVolumeCapacities) {
  const SpaceCase& c = GetParam();
  platform::Platform p = diskMachine(c.machine);
  const DiskSpace s = diskSpace(p);
  EXPECT_EQ(s.freeBytes, c.freeBytes);
  EXPECT_EQ(s.totalBytes, c.totalBytes);
}

// The two capacities are independent, and losing one keeps the other. A negative number counts as
// missing, while 0 is a real reading. Only the volume at "/" is looked at; another volume never
// stands in for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiskSpaceCases,
    ::testing::Values(
        SpaceCase{"Both", R"j({"volumes": {"/": {"available": 2000, "total": 5000}}})j", 2000, 5000},
        SpaceCase{"AvailableMissing", R"j({"volumes": {"/": {"total": 5000}}})j", std::nullopt, 5000},
        SpaceCase{"TotalMissing", R"j({"volumes": {"/": {"available": 2000}}})j", 2000, std::nullopt},
        SpaceCase{"BothMissing", R"j({"volumes": {"/": {}}})j", std::nullopt, std::nullopt},
        SpaceCase{"NegativeIsMissing", R"j({"volumes": {"/": {"available": -1, "total": 5000}}})j", std::nullopt, 5000},
        SpaceCase{"ZeroIsAReading", R"j({"volumes": {"/": {"available": 0, "total": 5000}}})j", 0, 5000},
        SpaceCase{"OnlyOtherVolumes", R"j({"volumes": {"/Volumes/Backup": {"available": 1, "total": 2}}})j",
                  std::nullopt, std::nullopt},
        SpaceCase{"RequestFails", "{}", std::nullopt, std::nullopt}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace pendra::collector
