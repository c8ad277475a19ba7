// The "processes" and "reportLibrary" sections of a machine description:
// what a bad one is told, and what the sources answer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/reportlib.h"
#include "tests/support/simulated.h"

namespace pendra::platform::sim {
namespace {

using pendra::testing::simulated;

// One bad description and the refusal expected for it. The error leaves out the "m.json: " prefix,
// which the test adds, and the name becomes the suffix of the test's name.
struct SourceRefusal {
  const char* name;
  const char* text;
  const char* error;
};
void PrintTo(const SourceRefusal& r, std::ostream* os) { *os << r.name; }

class EnergySourceRefusals : public ::testing::TestWithParam<SourceRefusal> {};

// Compares the whole error, not a part of it, so the file name, the path to the member and the
// wording are all fixed. A change to any message in the loader has to be made in the table too.
TEST_P(EnergySourceRefusals, OneLineWithThePath) {
  const SourceRefusal& r = GetParam();
  const auto loaded = loadMachineText(r.text, "m.json", std::make_shared<ManualClock>());
  EXPECT_FALSE(loaded.platform);
  EXPECT_EQ(loaded.error, std::string("m.json: ") + r.error);
}

// Several cases sit just past an edge. 2147483648 is 2^31, one more than a signed 32-bit pid can
// hold, and -2147483649 is one below its lowest value. 9223372036854775808 is 2^63, one beyond a
// signed 64-bit integer. 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so it
// is refused as a start instead of being rounded. Indexes in the paths count from zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnergySourceRefusals,
    ::testing::Values(
        SourceRefusal{"ProcessesNotArray", R"({"processes": {}})", "processes: expected an array"},
        SourceRefusal{"ProcessNotObject", R"({"processes": [1]})", "processes[0]: expected an object"},
        SourceRefusal{"ProcessNoPid", R"({"processes": [{"energyNj": 1}]})", "processes[0].pid: missing"},
        SourceRefusal{"PidBeyond32Bits", R"({"processes": [{"pid": 2147483648}]})", "processes[0].pid: out of range"},
        SourceRefusal{"PidBelow32Bits", R"({"processes": [{"pid": -2147483649}]})", "processes[0].pid: out of range"},
        SourceRefusal{"EnergyNegative", R"({"processes": [{"pid": 1, "energyNj": -1}]})",
                "processes[0].energyNj: out of range"},
        SourceRefusal{"BilledBeyond63Bits", R"({"processes": [{"pid": 1, "billedEnergy": 9223372036854775808}]})",
                "processes[0].billedEnergy: out of range"},
        SourceRefusal{"EnergyFraction", R"({"processes": [{"pid": 1, "energyNj": 1.5}]})",
                "processes[0].energyNj: expected an integer"},
        SourceRefusal{"NoUsageNotBool", R"({"processes": [{"pid": 1, "noUsage": 1}]})",
                "processes[0].noUsage: expected true or false"},
        SourceRefusal{"ProcessUnknown", R"({"processes": [{"pid": 1, "cpu": 1}]})", "processes[0].cpu: unknown member"},
        SourceRefusal{"ReportNotObject", R"({"reportLibrary": []})", "reportLibrary: expected an object"},
        SourceRefusal{"ReportUnknown", R"({"reportLibrary": {"groups": []}})", "reportLibrary.groups: unknown member"},
        SourceRefusal{"ReportEmptyPath", R"({"reportLibrary": {"path": ""}})", "reportLibrary.path: must not be empty"},
        SourceRefusal{"ReportUnknownFunction", R"({"reportLibrary": {"missingFunctions": ["dlopen"]}})",
                "reportLibrary.missingFunctions[0]: expected the name of one of the eight library functions"},
        SourceRefusal{"ReportNoSubscriptionText", R"({"reportLibrary": {"noSubscription": "yes"}})",
                "reportLibrary.noSubscription: expected true or false"},
        SourceRefusal{"ChannelsNotArray", R"({"reportLibrary": {"channels": {}}})", "reportLibrary.channels: expected an array"},
        SourceRefusal{"ChannelNoGroup", R"({"reportLibrary": {"channels": [{"name": "CPU", "perSecond": 1}]}})",
                "reportLibrary.channels[0].group: missing"},
        SourceRefusal{"ChannelNoRate", R"({"reportLibrary": {"channels": [{"group": "PMP"}]}})",
                "reportLibrary.channels[0].perSecond: missing"},
        SourceRefusal{"ChannelRateNegative", R"({"reportLibrary": {"channels": [{"group": "PMP", "perSecond": -1}]}})",
                "reportLibrary.channels[0].perSecond: out of range"},
        SourceRefusal{"ChannelRateTooHigh", R"({"reportLibrary": {"channels": [{"group": "PMP", "perSecond": 1e13}]}})",
                "reportLibrary.channels[0].perSecond: out of range"},
        SourceRefusal{"ChannelStartInexact",
                R"({"reportLibrary": {"channels": [{"group": "PMP", "perSecond": 1, "start": 9007199254740993}]}})",
                "reportLibrary.channels[0].start: out of range"},
        SourceRefusal{"ChannelUnitNotText", R"({"reportLibrary": {"channels": [{"group": "PMP", "perSecond": 1, "unit": 5}]}})",
                "reportLibrary.channels[0].unit: expected a string"},
        SourceRefusal{"ChannelUnknown", R"({"reportLibrary": {"channels": [{"group": "PMP", "perSecond": 1, "value": 5}]}})",
                "reportLibrary.channels[0].value: unknown member"}),
    [](const auto& c) { return std::string(c.param.name); });

// Covers a pid given twice, pid 0, and a process that is listed but has no usage record.
TEST(SimProcesses, ListsWhatFitsAndFillsRecordsAtTheirOffsets) {
  auto m = simulated(R"({"processes": [
    {"pid": 5, "energyNj": 70, "billedEnergy": 9}, {"pid": 0}, {"pid": 6, "noUsage": true},
    {"pid": 5, "energyNj": 1}]})");
  // The buffer has room for two of the four entries. The result is in bytes: two ids of four bytes
  // give 8, and the ids come in the order described.
  std::vector<std::int32_t> ids(2, -7);
  EXPECT_EQ(m.p.processes->listIds(ids), 8);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{5, 0}));
  std::vector<std::int32_t> all(8, -7);
  // With room to spare, all four entries are listed, 4 × 4 = 16 bytes. The repeated pid 5 counts
  // twice, and pid 6 is listed in spite of noUsage.
  EXPECT_EQ(m.p.processes->listIds(all), 16);

  UsageRecord r;
  // Fills the record with a non-zero pattern first, so a byte that usage() leaves untouched would
  // still read 0xAB in the checks of the first and last bytes.
  r.fill(0xAB);
  ASSERT_EQ(m.p.processes->usage(5, r), 0);
  EXPECT_EQ(usageField(r, usagerecord::kEnergyNj), 70u);  // the first entry of an id
  EXPECT_EQ(usageField(r, usagerecord::kBilledEnergy), 9u);
  EXPECT_EQ(r[0], 0);  // the whole record is written, as the system writes it
  EXPECT_EQ(r[kUsageRecordSize - 1], 0);
  // Two different reasons to fail: pid 6 exists but is marked noUsage, while pid 99 is not
  // described at all.
  EXPECT_NE(m.p.processes->usage(6, r), 0);
  EXPECT_NE(m.p.processes->usage(99, r), 0);
}

// Two channels share a group and one belongs to another, so selection by group can be seen. The
// last channel has no name, unit or start, which exercises the defaults, and its rate is
// fractional.
constexpr const char* kChannels = R"({"reportLibrary": {"missingFunctions": ["IOReportIterate"], "channels": [
  {"group": "Energy Model", "name": "CPU Energy", "unit": "mJ", "start": 100, "perSecond": 1000},
  {"group": "PMP", "name": "PMP", "perSecond": 5},
  {"group": "Energy Model", "perSecond": 2.5}
]}})";

// A channel's values copied out of the library. The defaulted equality lets whole vectors be
// compared, order included.
struct Reading {
  std::string name;
  std::string unit;
  std::int64_t value;
  bool operator==(const Reading&) const = default;
};

// Collects the channels of a sample in the order iterate visits them. A null name or unit becomes
// "(none)", which keeps std::string from being built from null. With stopAfter at 0 the callback
// returns 0 throughout; otherwise it returns 1 once that many readings are held.
std::vector<Reading> readAll(ReportLibrary& lib, ReportRef sample, int stopAfter = 0) {
  std::vector<Reading> out;
  lib.iterate(sample, [&](ReportRef c) {
    const char* name = lib.channelName(c);
    const char* unit = lib.unitLabel(c);
    out.push_back({name ? name : "(none)", unit ? unit : "(none)", lib.integerValue(c)});
    return stopAfter != 0 && static_cast<int>(out.size()) == stopAfter ? 1 : 0;
  });
  return out;
}

TEST(SimReportLibrary, OpensOnlyByItsPath) {
  auto m = simulated(kChannels);
  EXPECT_TRUE(m.p.reportLibraries->open(kReportLibraryPath).library);
  const auto other = m.p.reportLibraries->open("/usr/lib/other.dylib");
  EXPECT_FALSE(other.library);
  EXPECT_EQ(other.error, "/usr/lib/other.dylib: cannot open shared object file: No such file or directory");
  auto lib = m.p.reportLibraries->open(kReportLibraryPath).library;
  // The description lists this function as missing, so hasFunction denies it. This only changes
  // the answer given here: the next test uses the same description and still iterates. The last
  // name checked is not a library function at all.
  EXPECT_FALSE(lib->hasFunction("IOReportIterate"));
  EXPECT_TRUE(lib->hasFunction("IOReportCreateSamples"));
  EXPECT_FALSE(lib->hasFunction("dlopen"));
}

TEST(SimReportLibrary, SamplesGrowWithTheClockAndDeltasHoldTheDifference) {
  auto m = simulated(kChannels);
  auto lib = m.p.reportLibraries->open(kReportLibraryPath).library;
  // The cast reaches liveObjects(), which the test uses to count references. A library of another
  // type would throw std::bad_cast here.
  auto& sim = dynamic_cast<SimReportLibrary&>(*lib);
  // A group without channels gives 0, the null reference, and not an empty set of channels.
  EXPECT_EQ(lib->copyChannelsInGroup("Nothing"), 0u);
  const ReportRef channels = lib->copyChannelsInGroup("Energy Model");
  ASSERT_NE(channels, 0u);
  ReportRef subscribed = 0;
  // Yields two objects: the subscription as the result and the subscribed channels through the
  // second argument. Sampling takes both. The channels passed in can be released right after, as
  // the samples below show.
  const ReportRef sub = lib->createSubscription(channels, subscribed);
  ASSERT_NE(sub, 0u);
  ASSERT_NE(subscribed, 0u);
  lib->release(channels);

  const ReportRef a = lib->createSamples(sub, subscribed);
  m.clock->advance(2.0);
  const ReportRef b = lib->createSamples(sub, subscribed);
  // After two seconds CPU Energy stands at 100 + 2 × 1000 = 2100, and the unnamed channel at 0 + 2
  // × 2.5 = 5. The PMP channel is absent because its group was not asked for.
  EXPECT_EQ(readAll(*lib, b), (std::vector<Reading>{{"CPU Energy", "mJ", 2100}, {"(none)", "(none)", 5}}));
  const ReportRef d = lib->createSamplesDelta(a, b);
  // The delta is the later sample minus the earlier one, so the start value drops out: 2100 - 100
  // = 2000.
  EXPECT_EQ(readAll(*lib, d), (std::vector<Reading>{{"CPU Energy", "mJ", 2000}, {"(none)", "(none)", 5}}));
  EXPECT_EQ(readAll(*lib, d, 1).size(), 1u);  // a callback that answers non-zero stops the iteration
  EXPECT_EQ(lib->createSamplesDelta(a, sub), 0u);  // a subscription is not a sample

  // The five are sub, subscribed, a, b and d. The released channels no longer count, and the
  // refused delta above left no object behind.
  EXPECT_EQ(sim.liveObjects(), 5u);
  for (ReportRef r : {a, b, d}) lib->release(r);
  // Releasing the three samples leaves sub and subscribed.
  EXPECT_EQ(sim.liveObjects(), 2u);
  lib->release(sub);
  // A released subscription is no longer accepted, even though subscribed is still alive.
  EXPECT_EQ(lib->createSamples(sub, subscribed), 0u);
}

TEST(SimReportLibrary, RefusedSubscriptionGivesNeither) {
  auto m = simulated(R"({"reportLibrary": {"noSubscription": true, "channels": [{"group": "PMP", "perSecond": 1}]}})");
  auto lib = m.p.reportLibraries->open(kReportLibraryPath).library;
  // Starts at a non-zero value so that the check below proves the refused call clears it, and does
  // not merely leave it alone.
  ReportRef subscribed = 99;
  EXPECT_EQ(lib->createSubscription(lib->copyChannelsInGroup("PMP"), subscribed), 0u);
  EXPECT_EQ(subscribed, 0u);
}

}  // namespace
}  // namespace pendra::platform::sim
