/*
 * Checks the energy code from its plain functions up to the built program: the per-process dump,
 * the conversion of raw counts to joules, the channel naming rules, the watt figures and then the
 * sampler that keeps state between calls. The sampler runs on a simulated machine whose clock
 * moves only when a test advances it or the injected sleep does, so periods and joules come out as
 * round numbers. Order matters there: the first successful call pauses between two samples, and
 * later calls measure from a stored one. Failure tests wrap the simulated library to refuse chosen
 * calls, and debug text captured on the side shows which sample a figure was measured from.
 */
#include "collector/energy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/sim/reportlib.h"
#include "tests/support/capture.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using pendra::testing::simulated;

using pendra::testing::Capture;
using pendra::testing::ProgramRun;
using pendra::testing::runProgram;

// PENDRA_DEBUG_POWER for the life of one test (each test runs in a process of its own).
struct DebugVariable {
  // A null value removes the variable, so a test that wants silence is not disturbed by one
  // inherited from the shell.
  explicit DebugVariable(const char* value) { set(value); }
  // Removes the variable instead of putting an earlier value back, which is enough because no
  // other test shares the process.
  ~DebugVariable() { ::unsetenv("PENDRA_DEBUG_POWER"); }
  // Static, so a test can switch the variable halfway through while its guard object still cleans
  // up at the end.
  static void set(const char* value) {
    if (value == nullptr) {
      ::unsetenv("PENDRA_DEBUG_POWER");
    } else {
      ::setenv("PENDRA_DEBUG_POWER", value, 1);
    }
  }
};

// Runs the dump over the process list of a described machine and returns the exact text written,
// newline included.
std::string dump(const std::string& description) {
  auto m = simulated(description);
  Capture out;
  dumpProcessEnergy(*m.p.processes, out.file());
  return out.text();
}

// ---- the process dump ----

struct DumpCase {
  // Becomes the last part of the test's name, so it has to be unique in the list and made of
  // letters, digits or underscores.
  const char* name;
  const char* description;
  const char* line;
};
// Without this GoogleTest would print the struct as raw bytes, which are pointers and tell a
// reader nothing.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class ProcessDump : public ::testing::TestWithParam<DumpCase> {};

// The comparison is on text, not parsed JSON, so the order of the processes, the commas and the
// closing newline are part of the contract.
TEST_P(ProcessDump, WritesTheLine) { EXPECT_EQ(dump(GetParam().description), GetParam().line); }

// In the skipped-ids case 0 and -3 are not positive, 3 and 9 have no energy and 4 gives no usage,
// which leaves 5 and 6. The comma must therefore depend on what was already written, not on the
// position in the list. The full-width case uses the largest signed 32-bit id and 64-bit energy,
// so a narrower type or a floating-point step on the way would change the digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessDump,
    ::testing::Values(
        DumpCase{"BilledWhenNanojoulesAreZero", R"({"processes": [{"pid": 7, "billedEnergy": 5000}]})",
                 "{\"7\":5000}\n"},
        DumpCase{"NanojoulesFirst", R"({"processes": [{"pid": 8, "energyNj": 10, "billedEnergy": 99}]})",
                 "{\"8\":10}\n"},
        DumpCase{"SkippedIdsLeaveNoLeadingComma",
                 R"({"processes": [{"pid": 0, "energyNj": 5}, {"pid": -3, "energyNj": 5}, {"pid": 3},
                                   {"pid": 4, "energyNj": 9, "noUsage": true},
                                   {"pid": 5, "energyNj": 2}, {"pid": 6, "billedEnergy": 3}, {"pid": 9}]})",
                 "{\"5\":2,\"6\":3}\n"},
        DumpCase{"FullWidthEnergy", R"({"processes": [{"pid": 2147483647, "energyNj": 9223372036854775807}]})",
                 "{\"2147483647\":9223372036854775807}\n"},
        DumpCase{"NobodyReported", R"({"processes": [{"pid": 1}]})", "{}\n"},
        DumpCase{"EmptyList", R"({"processes": []})", "{}\n"},
        DumpCase{"ListUnavailable", R"({})", "{}\n"}),
    [](const auto& c) { return std::string(c.param.name); });

// A process list that checks what the dump hands it.
class CheckingProcesses final : public platform::Processes {
 public:
  // Twelve bytes are three ids of four bytes each: the list answers in bytes, not in entries.
  int bytes = 12;  // what the list reports filled
  std::size_t bufferSize = 0;
  bool everyRecordCleared = true;

  // Fills the whole buffer with 1, 2, 3 and so on, whatever count it then reports. A dump that
  // ignored the returned count would show up as extra processes in the output.
  int listIds(std::span<std::int32_t> ids) override {
    bufferSize = ids.size();
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int32_t>(i + 1);
    return bytes;
  }
  int usage(std::int32_t pid, platform::UsageRecord& record) override {
    // The flag can only go from true to false, so one leftover byte in one call is still visible
    // after the dump.
    for (auto b : record) everyRecordCleared = everyRecordCleared && b == 0;
    // Process 1 leaves a figure the next must not inherit; the others fill
    // only their billed energy.
    if (pid == 1) {
      // Had the record not been cleared, this 100 would still be there for process 2 and win over
      // its billed energy, giving "2":100 instead of "2":2.
      platform::setUsageField(record, platform::usagerecord::kEnergyNj, 100);
    } else {
      // Using the id as the figure ties each printed energy to the process it was read for.
      platform::setUsageField(record, platform::usagerecord::kBilledEnergy, static_cast<std::uint64_t>(pid));
    }
    return 0;
  }
};

// The output alone would reveal a stale energy field, while the flag also catches leftovers in
// parts of the record that the dump never prints.
TEST(ProcessDump, ClearsTheRecordBeforeEveryProcess) {
  CheckingProcesses processes;
  Capture out;
  dumpProcessEnergy(processes, out.file());
  EXPECT_EQ(out.text(), "{\"1\":100,\"2\":2,\"3\":3}\n");
  // Counted in ids, since the size of the span is its number of elements.
  EXPECT_EQ(processes.bufferSize, 8192u);
  EXPECT_TRUE(processes.everyRecordCleared);
}

// Covers both ends of the byte count: 9 / 4 rounds down to 2 ids, and a count larger than the
// buffer is cut to what the buffer holds.
TEST(ProcessDump, CountsWholeIdsAndNeverReadsPastTheBuffer) {
  CheckingProcesses processes;
  processes.bytes = 9;  // two whole ids and a stray byte
  Capture out;
  dumpProcessEnergy(processes, out.file());
  EXPECT_EQ(out.text(), "{\"1\":100,\"2\":2}\n");

  // 1,048,576 bytes would be 262,144 ids, 32 times the 8192 that fit.
  processes.bytes = 1 << 20;  // a faulty backend claiming more than it was given
  Capture more;
  dumpProcessEnergy(processes, more.file());
  // Parsed here because the line is long. The ids are distinct, so 8192 keys mean that no slot was
  // lost and none was read beyond the end.
  const auto doc = nlohmann::json::parse(more.text());
  EXPECT_EQ(doc.size(), 8192u);
  // The last slot holds id 8192, whose billed energy equals its id.
  EXPECT_EQ(doc["8192"], 8192);
}

// ---- per-channel conversion and the naming rules ----

struct UnitCase {
  // A missing label and an empty one are separate inputs that must give the same result, so the
  // table has both.
  const char* unit;  // nullptr: no label
  const char* name;
  // Kept as a double so that the table can say 2e9; the values are whole numbers and survive the
  // cast to an unsigned count.
  double raw;
  double joules;
};

// The label decides first: "nJ" turns 2.5e9 into 2.5 J, and "mJ" turns 1500 into 1.5 J even for
// GPU energy. The name matters only when there is no label, where 2e9 on "GPU Energy" is 2 J but
// 1500 on "CPU Energy" is divided by 1000 and gives 1.5 J.
TEST(ChannelJoules, ScalesByTheUnitLabelThenTheName) {
  for (const UnitCase c : {
           UnitCase{"nJ", "X", 2.5e9, 2.5},
           UnitCase{"mJ", "X", 1500, 1.5},
           UnitCase{"J", "X", 3, 3},
           UnitCase{"joule", "X", 3, 3},
           UnitCase{"uJ", "X", 2e6, 2},
           UnitCase{"kJ", "X", 4000, 4},        // unknown labels divide by 1000
           UnitCase{"Joules", "X", 4000, 4},    // "J" counts only as the whole label
           UnitCase{"100 nJ", "X", 3e9, 3},     // contained counts
           UnitCase{"nJ", "GPU Energy", 2e9, 2},
           UnitCase{"mJ", "GPU Energy", 1500, 1.5},
           UnitCase{nullptr, "GPU Energy", 2e9, 2},  // unlabelled GPU energy is in nanojoules
           UnitCase{"", "GPU Energy", 2e9, 2},
           UnitCase{nullptr, "gpu energy 0", 2e9, 2},
           UnitCase{nullptr, "CPU Energy", 1500, 1.5},
           UnitCase{"", "ANE", 1500, 1.5},
       }) {
    EXPECT_DOUBLE_EQ(channelJoules(static_cast<std::uint64_t>(c.raw), c.unit, c.name), c.joules)
        << (c.unit ? c.unit : "(no label)") << " " << c.name;
  }
}

struct NamingCase {
  const char* name;
  ChannelTable table;
  // Expected joules, not watts: no period is involved at this stage.
  double cpu, gpu, package;
};
void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

class Naming : public ::testing::TestWithParam<NamingCase> {};

// Checks all three figures in each case, so a name that leaks into the wrong sum fails even when
// its own sum is right.
TEST_P(Naming, Energies) {
  const auto& c = GetParam();
  const Energies e = energiesFrom(c.table);
  EXPECT_DOUBLE_EQ(e.cpu, c.cpu);
  EXPECT_DOUBLE_EQ(e.gpu, c.gpu);
  EXPECT_DOUBLE_EQ(e.package, c.package);
}

// Powers of two make a sum show which channels it contains. In the CPU case 7 is 1 + 2 + 4, so
// ECPU, the SRAM channel and the lower-case "cpu energy" stay out. In the GPU case 101 is 4 + 1 +
// 32 + 64, which leaves out GPUCORE7 and GPU SRAM. In the package case 7 leaves out PMP0. The
// cases named after a winner show that an exact name replaces the sum instead of joining it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Naming,
    ::testing::Values(
        NamingCase{"ClusterSum", {{"EACC_CPU", 1.0}, {"PACC_CPU", 2.0}}, 3.0, 0, 0},
        NamingCase{"CpuEnergyWins", {{"CPU Energy", 5.0}, {"EACC_CPU", 1.0}}, 5.0, 0, 0},
        NamingCase{"CpuNames",
                   {{"CPU", 1}, {"PACC0_CPU", 2}, {"eacc_cpu", 4}, {"ECPU", 8}, {"PACC_CPU_SRAM", 16}, {"cpu energy", 32}},
                   7, 0, 0},
        NamingCase{"GpuNames",
                   {{"GPU1", 4}, {"GPUCORE7", 8}, {"GPU SRAM", 16}, {"GPU", 1}, {"GPU_ENERGY_X", 32}, {"gpu energy", 64}},
                   0, 101, 0},
        NamingCase{"SramNeverCounts", {{"GPU_SRAM", 5}, {"GPUSRAM ENERGY", 6}}, 0, 0, 0},
        NamingCase{"GpuEnergyWins", {{"GPU Energy", 1}, {"GPU0", 2}, {"GPU1", 4}}, 0, 1, 0},
        NamingCase{"Gpu0Next", {{"GPU0", 2}, {"GPU1", 4}}, 0, 2, 0},
        NamingCase{"PackageEnergyWins", {{"Package Energy", 20}, {"PACKAGE0", 1}}, 0, 0, 20},
        NamingCase{"PackageNames", {{"package 0", 1}, {"PMP", 2}, {"Energy Model", 4}, {"PMP0", 8}}, 0, 0, 7},
        NamingCase{"Nothing", {{"ANE", 3}, {"DRAM", 2}}, 0, 0, 0}),
    [](const auto& c) { return std::string(c.param.name); });

// ---- the figures ----

void expectWatts(const energy_model_watts& w, double cpu, double gpu, double total, double valid) {
  EXPECT_NEAR(w.cpu_watts, cpu, 1e-9);
  EXPECT_NEAR(w.gpu_watts, gpu, 1e-9);
  EXPECT_NEAR(w.total_watts, total, 1e-9);
  // Compared exactly, because this double serves as a flag that is either 0 or 1.
  EXPECT_EQ(w.valid, valid);
}

// The braces hold CPU, GPU and package joules. Without a package the total is the sum of the
// parts, (10 + 4) / 2 = 7 W; with one the package replaces that sum, 20 / 2 = 10 W, even when both
// parts are zero.
TEST(Watts, OverTwoSeconds) {
  expectWatts(wattsFrom({10, 4, 0}, 2.0), 5, 2, 7, 1.0);
  expectWatts(wattsFrom({10, 4, 20}, 2.0), 5, 2, 10, 1.0);
  expectWatts(wattsFrom({0, 0, 20}, 2.0), 0, 0, 10, 1.0);
  expectWatts(wattsFrom({500, 0, 0}, 2.0), 250, 0, 250, 1.0);  // the limit itself is plausible
}

// One bad figure clears the whole record, including parts that were plausible. 501 J over 2 s is
// 250.5 W, just above the limit for one part, and 801 J is 400.5 W for the package. In the fourth
// line the parts pass at 200 W and 201 W, but their sum of 401 W does not.
TEST(Watts, ImplausibleOrEmptyIsTheZeroRecord) {
  expectWatts(wattsFrom({600, 0, 0}, 2.0), 0, 0, 0, 0.0);  // 300 W
  expectWatts(wattsFrom({0, 501, 0}, 2.0), 0, 0, 0, 0.0);
  expectWatts(wattsFrom({10, 4, 801}, 2.0), 0, 0, 0, 0.0);
  expectWatts(wattsFrom({400, 402, 0}, 2.0), 0, 0, 0, 0.0);  // total without a package above 400 W
  expectWatts(wattsFrom({0, 0, 0}, 2.0), 0, 0, 0, 0.0);
}

// ---- the sampler on a simulated machine ----

// 5 W of CPU, 2 W of GPU (unlabelled, so in nanojoules), no package; a
// channel without a name and one of another group that never count.
constexpr const char* kLaptop = R"({"reportLibrary": {"channels": [
  {"group": "Energy Model", "name": "CPU Energy", "unit": "mJ", "perSecond": 5000},
  {"group": "Energy Model", "name": "GPU Energy", "perSecond": 2000000000},
  {"group": "Energy Model", "unit": "mJ", "perSecond": 99000},
  {"group": "Other", "name": "PACC_CPU", "unit": "mJ", "perSecond": 99000}
]}})";

// Holds what one sampler needs from call to call, so repeated sample() calls act like calls in one
// running process. The sleep function captures this object's address, so a Sampler must not be
// copied or moved.
struct Sampler {
  explicit Sampler(const std::string& description) : m(simulated(description)) {}
  pendra::testing::Simulated m;
  EnergyModelState state;
  std::vector<std::uint32_t> sleeps;
  Capture err;
  // Records the pause and moves the simulated clock by the same time. Without the advance the two
  // samples of a first call would be zero seconds apart.
  Sleep sleep = [this](std::uint32_t us) {
    sleeps.push_back(us);
    m.clock->advance(us / 1e6);
  };
  energy_model_watts sample() { return energyModelSample(state, m.p, sleep, err.file()); }
  // Opens the library again only to reach its object count, which relies on the simulated machine
  // handing back the same library the sampler uses. The reference cast throws when another kind of
  // library is installed, so tests with a wrapped library ask the simulated one directly.
  std::size_t liveObjects() {
    auto lib = m.p.reportLibraries->open(platform::kReportLibraryPath).library;
    return dynamic_cast<platform::sim::SimReportLibrary&>(*lib).liveObjects();
  }
};

// The first call measures 1.5 J over its own 0.3 s pause, the second 10 J over the 2.0 s the test
// let pass. Both are 5 W, so the result does not depend on the length of the period.
TEST(EnergyModel, FirstCallPausesThenLaterCallsMeasureTheirOwnPeriod) {
  Sampler s(kLaptop);
  expectWatts(s.sample(), 5, 2, 7, 1.0);
  EXPECT_EQ(s.sleeps, (std::vector<std::uint32_t>{300000}));
  s.m.clock->advance(2.0);
  expectWatts(s.sample(), 5, 2, 7, 1.0);
  // Still the one pause from the first call, since the second had a stored sample to measure from.
  EXPECT_EQ(s.sleeps.size(), 1u);
  // The subscription, its channels and the one previous sample; nothing else kept.
  EXPECT_EQ(s.liveObjects(), 3u);
  EXPECT_EQ(s.err.text(), "");
}

// A period of 0.1 s is refused with the zero record, and the sample taken for it must not replace
// the stored one, or frequent callers would never get a figure.
TEST(EnergyModel, CallsTooCloseTogetherMeasureFromTheEarlierSample) {
  DebugVariable on("1");
  Sampler s(kLaptop);
  s.sample();
  s.m.clock->advance(0.1);
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  s.m.clock->advance(1.9);
  // Remembers where the text ends, so that only what the next call writes is compared.
  const std::size_t mark = s.err.text().size();
  expectWatts(s.sample(), 5, 2, 7, 1.0);
  // 10 J over the 2.0 s since the first call's sample, not 9.5 J since the second call.
  EXPECT_EQ(s.err.text().substr(mark), "Pendra energy n=2\n  CPU Energy = 10.000000\n  GPU Energy = 4.000000\n");
  // The sample from the refused call has been released too; a leak would make this 4.
  EXPECT_EQ(s.liveObjects(), 3u);
}

// 300,000 mJ per second is 300 W, above the 250 W limit for one part. Both ways of measuring are
// tried: the paused first call and the later one over its own period.
TEST(EnergyModel, ImplausiblePowerIsRefused) {
  Sampler s(R"({"reportLibrary": {"channels": [
    {"group": "Energy Model", "name": "CPU Energy", "unit": "mJ", "perSecond": 300000}]}})");
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  s.m.clock->advance(2.0);
  expectWatts(s.sample(), 0, 0, 0, 0.0);
}

// Over 2 s the PMP channel counts 16,000, which as millijoules is 16 J or 8 W. Had the "J" label
// been used, the CPU alone would come to 3000 W and the record would be refused. The total of 8 is
// the package channel's and not the CPU's 3.
TEST(EnergyModel, PmpGroupWhenNoEnergyModelAndLabelsIgnoredWithoutTheirFunction) {
  // Without the unit-label function the "J" label is never read: the raw
  // count is taken as millijoules.
  Sampler s(R"({"reportLibrary": {"missingFunctions": ["IOReportChannelGetUnitLabel"], "channels": [
    {"group": "PMP", "name": "PMP", "unit": "J", "perSecond": 8000},
    {"group": "PMP", "name": "CPU", "unit": "J", "perSecond": 3000}]}})");
  s.sample();
  s.m.clock->advance(2.0);
  expectWatts(s.sample(), 3, 0, 8, 1.0);
}

// Adding the two channels would give 94 W and keeping the first 90 W. Both are below the limits,
// so a wrong choice shows as a wrong number and not as a zero record.
TEST(EnergyModel, LaterChannelOfTheSameNameReplacesTheEarlier) {
  Sampler s(R"({"reportLibrary": {"channels": [
    {"group": "Energy Model", "name": "CPU Energy", "unit": "mJ", "perSecond": 90000},
    {"group": "Energy Model", "name": "CPU Energy", "unit": "mJ", "perSecond": 4000}]}})");
  s.sample();
  s.m.clock->advance(2.0);
  expectWatts(s.sample(), 4, 0, 4, 1.0);
}

// ---- loading failures and their diagnostics ----

std::string pointer(const void* p) {
  // The text for %p, above all for null, differs between C libraries, so the expected lines are
  // built with the same conversion instead of being spelled out.
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// Debug lines with {null} and {n} standing for the pointer texts of 0 and n.
std::string lines(std::string pattern) {
  // Each round replaces one token, and the pointer text has no brace in it, so the loop ends. A
  // token must be closed and be either "null" or a number, because std::stoul throws on anything
  // else.
  for (std::size_t at; (at = pattern.find('{')) != std::string::npos;) {
    const std::size_t end = pattern.find('}', at);
    const std::string token = pattern.substr(at + 1, end - at - 1);
    const auto value = token == "null" ? std::uintptr_t{0} : std::stoul(token);
    pattern.replace(at, end - at + 1, pointer(reinterpret_cast<const void*>(value)));
  }
  return pattern;
}

struct LoadFailure {
  const char* name;
  const char* description;
  // A pattern for lines(), not the final text: pointers appear in it as {null} or {1}.
  const char* debug;
};
void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }

class EnergyModelLoad : public ::testing::TestWithParam<LoadFailure> {};

// A failed load is remembered. The second call writes only the closing line, without the detailed
// reason before it, which shows that loading was not tried again.
TEST_P(EnergyModelLoad, FailsForGoodWithItsDebugLines) {
  DebugVariable on("");  // set, even when empty
  Sampler s(GetParam().description);
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  EXPECT_EQ(s.err.text(), lines(GetParam().debug));
  const std::size_t mark = s.err.text().size();
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  EXPECT_EQ(s.err.text().substr(mark), "energy-model load failed\n");
  // Loading comes before the pause, so a machine without the library does not cost its caller 0.3
  // s on each call.
  EXPECT_TRUE(s.sleeps.empty());
}

// The return value is the same with and without the variable; only the text differs.
TEST_P(EnergyModelLoad, SilentWithoutTheVariable) {
  DebugVariable off(nullptr);
  Sampler s(GetParam().description);
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  EXPECT_EQ(s.err.text(), "");
  // Read at every message: switched on later, the next call speaks.
  DebugVariable::set("yes");
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  EXPECT_EQ(s.err.text(), "energy-model load failed\n");
}

// The cases fail at successive stages: opening the library, finding its functions, finding
// channels and subscribing. The lines a case expects show how far it got. A library at another
// path counts as none, since only the fixed path is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnergyModelLoad,
    ::testing::Values(
        LoadFailure{"NoLibrary", R"({})",
                    "dlopen libIOReport: /usr/lib/libIOReport.dylib: cannot open shared object file: No such file "
                    "or directory\nenergy-model load failed\n"},
        LoadFailure{"LibraryElsewhere", R"({"reportLibrary": {"path": "/opt/lib/libIOReport.dylib"}})",
                    "dlopen libIOReport: /usr/lib/libIOReport.dylib: cannot open shared object file: No such file "
                    "or directory\nenergy-model load failed\n"},
        LoadFailure{"MissingFunction", R"({"reportLibrary": {"missingFunctions": ["IOReportIterate"]}})",
                    "missing IOReport symbol\nenergy-model load failed\n"},
        LoadFailure{"NoChannels",
                    R"({"reportLibrary": {"channels": [{"group": "Other", "name": "CPU", "perSecond": 1}]}})",
                    "Energy Model channels={null}\nno Energy Model / PMP channels\nenergy-model load failed\n"},
        LoadFailure{"NoSubscription",
                    R"({"reportLibrary": {"noSubscription": true,
                        "channels": [{"group": "Energy Model", "name": "CPU", "perSecond": 1}]}})",
                    "Energy Model channels={1}\nsub={null} subscribed={null}\nenergy-model load failed\n"}),
    [](const auto& c) { return std::string(c.param.name); });

// The joules are those of the 0.3 s pause: 5 W gives 1.5 and 2 W gives 0.6. The count n=2 shows
// that the nameless channel and the one from the other group were dropped before the table was
// filled.
TEST(EnergyModel, SuccessfulLoadSpeaksOnceAndListsTheChannels) {
  DebugVariable on("1");
  Sampler s(kLaptop);
  s.sample();
  // Channels 1, then subscribed 2 and subscription 3.
  EXPECT_EQ(s.err.text(), lines("Energy Model channels={1}\nsub={3} subscribed={2}\n"
                                "Pendra energy n=2\n  CPU Energy = 1.500000\n  GPU Energy = 0.600000\n"));
}

// ---- failures after loading, on a library that fails chosen calls ----

class FlakyLibrary final : public platform::ReportLibrary {
 public:
  // Passes calls on to the wrapped library, so the objects are still created and counted there and
  // leaks stay visible.
  explicit FlakyLibrary(std::shared_ptr<platform::ReportLibrary> inner) : inner_(std::move(inner)) {}
  std::set<int> failingSamples;  // createSamples calls, from 1, that give none
  // The same numbering for createSamplesDelta, with a counter of its own.
  std::set<int> failingDeltas;

  bool hasFunction(std::string_view name) override { return inner_->hasFunction(name); }
  platform::ReportRef copyChannelsInGroup(std::string_view group) override { return inner_->copyChannelsInGroup(group); }
  platform::ReportRef createSubscription(platform::ReportRef channels, platform::ReportRef& subscribed) override {
    return inner_->createSubscription(channels, subscribed);
  }
  platform::ReportRef createSamples(platform::ReportRef subscription, platform::ReportRef subscribed) override {
    // The counter moves on failing calls too, so the numbers in the set are positions in the full
    // sequence. A refused call does not reach the wrapped library and so creates no object that
    // would need releasing.
    return failingSamples.contains(++samples_) ? 0 : inner_->createSamples(subscription, subscribed);
  }
  platform::ReportRef createSamplesDelta(platform::ReportRef earlier, platform::ReportRef later) override {
    return failingDeltas.contains(++deltas_) ? 0 : inner_->createSamplesDelta(earlier, later);
  }
  void iterate(platform::ReportRef sample, const std::function<int(platform::ReportRef)>& perChannel) override {
    inner_->iterate(sample, perChannel);
  }
  const char* channelName(platform::ReportRef c) override { return inner_->channelName(c); }
  const char* unitLabel(platform::ReportRef c) override { return inner_->unitLabel(c); }
  std::int64_t integerValue(platform::ReportRef c) override { return inner_->integerValue(c); }
  void release(platform::ReportRef object) override { inner_->release(object); }

 private:
  std::shared_ptr<platform::ReportLibrary> inner_;
  int samples_ = 0;
  int deltas_ = 0;
};

// Hands out the same library on each open, whatever the path, and counts how often it was asked.
class CountingLibraries final : public platform::ReportLibraries {
 public:
  explicit CountingLibraries(std::shared_ptr<platform::ReportLibrary> library) : library_(std::move(library)) {}
  int opened = 0;
  platform::OpenedReportLibrary open(std::string_view) override {
    ++opened;
    return {library_, {}};
  }

 private:
  std::shared_ptr<platform::ReportLibrary> library_;
};

// Stacks the wrappers: the simulated library inside the flaky one, and that inside the counting
// one, which becomes the machine's. This happens in the constructor because the sampler opens its
// library at the first sample().
struct FlakySampler : Sampler {
  FlakySampler() : Sampler(kLaptop) {
    // Taken before the replacement below; afterwards open() would return the wrapper.
    auto sim = m.p.reportLibraries->open(platform::kReportLibraryPath).library;
    simLibrary = &dynamic_cast<platform::sim::SimReportLibrary&>(*sim);
    flaky = std::make_shared<FlakyLibrary>(sim);
    libraries = std::make_shared<CountingLibraries>(flaky);
    m.p.reportLibraries = libraries;
  }
  std::string debugSince(std::size_t mark) { return err.text().substr(mark); }
  // Does not own the library. It stays valid because the flaky wrapper holds a shared pointer to
  // the same object.
  platform::sim::SimReportLibrary* simLibrary;
  std::shared_ptr<FlakyLibrary> flaky;
  std::shared_ptr<CountingLibraries> libraries;
};

// Three calls share one state and cause one open, so the later two reuse the loaded library.
TEST(EnergyModel, LoadsOncePerProcess) {
  FlakySampler s;
  for (int i = 0; i < 3; ++i) {
    s.sample();
    s.m.clock->advance(1.0);
  }
  EXPECT_EQ(s.libraries->opened, 1);
}

// The failed sample still leaves the library loaded: the next call writes no load lines again but
// starts over as a first call, with samples 2 and 3 around one pause.
TEST(EnergyModel, SampleNotTakenKeepsNoStateAndSaysSo) {
  DebugVariable on("1");
  FlakySampler s;
  s.flaky->failingSamples = {1};
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  EXPECT_EQ(s.err.text(),
            lines("Energy Model channels={1}\nsub={3} subscribed={2}\nenergy-model createSamples failed\n"));
  EXPECT_TRUE(s.sleeps.empty());
  // Still no previous sample: the next call pauses and measures.
  expectWatts(s.sample(), 5, 2, 7, 1.0);
  EXPECT_EQ(s.sleeps.size(), 1u);
}

// The first sample is taken at 0 s and the second is refused at 0.3 s. Keeping the first lets the
// next call measure from it at once, 0.3 + 1.7 = 2.0 s later, without another pause.
TEST(EnergyModel, FirstCallsSecondSampleMissingKeepsTheFirst) {
  DebugVariable on("1");
  FlakySampler s;
  s.flaky->failingSamples = {2};
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  // Unlike a missing first sample, this one is passed over without a message.
  EXPECT_EQ(s.err.text().find("createSamples failed"), std::string::npos);
  s.m.clock->advance(1.7);  // 2.0 s after the first sample
  const std::size_t mark = s.err.text().size();
  expectWatts(s.sample(), 5, 2, 7, 1.0);
  EXPECT_EQ(s.debugSince(mark), "Pendra energy n=2\n  CPU Energy = 10.000000\n  GPU Energy = 4.000000\n");
  EXPECT_EQ(s.sleeps.size(), 1u);
  EXPECT_EQ(s.simLibrary->liveObjects(), 3u);
}

// Here both samples exist, at 0 s and 0.3 s, but their difference does not. The later one is
// stored, so the next period starts at 0.3 s.
TEST(EnergyModel, NoDeltaMakesTheNewSampleThePrevious) {
  DebugVariable on("1");
  FlakySampler s;
  s.flaky->failingDeltas = {1};
  expectWatts(s.sample(), 0, 0, 0, 0.0);
  s.m.clock->advance(2.0);
  const std::size_t mark = s.err.text().size();
  // The watts would be 5 and 2 from either sample because the power is constant. Only the joules
  // tell them apart: 10 J from the later sample, 11.5 J from the earlier.
  expectWatts(s.sample(), 5, 2, 7, 1.0);
  // Measured from the first call's second sample, 2.0 s back, not its first (2.3 s).
  EXPECT_EQ(s.debugSince(mark), "Pendra energy n=2\n  CPU Energy = 10.000000\n  GPU Energy = 4.000000\n");
  EXPECT_EQ(s.simLibrary->liveObjects(), 3u);
}

// The exported functions take no arguments, so the platform has to be installed before the first
// call. Two calls with one open show that they keep the load result between them.
TEST(EnergyModel, ExportedFunctionsUseTheInstalledPlatform) {
  // A library without functions: loading fails before any pause.
  auto libraries = std::make_shared<CountingLibraries>(std::make_shared<platform::ReportLibrary>());
  auto processes = std::make_shared<CheckingProcesses>();
  auto p = platform::unavailablePlatform(std::make_shared<platform::ManualClock>());
  p.reportLibraries = libraries;
  p.processes = processes;
  installEnergyPlatform(p);
  expectWatts(pendra_energy_model_sample(), 0, 0, 0, 0.0);
  expectWatts(pendra_energy_model_sample(), 0, 0, 0, 0.0);
  EXPECT_EQ(libraries->opened, 1);
  pendra_dump_process_energy();
  // The size is zero until the list is asked, so this proves that the exported dump reached the
  // installed process list.
  EXPECT_EQ(processes->bufferSize, 8192u);
}

// ---- the example machines ----

std::string exampleMachine(const char* name) {
  // A file that cannot be opened gives an empty string here, not an error.
  std::ifstream in(std::string(PENDRA_SOURCE_DIR "/examples/machines/") + name + ".json");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(EnergyModel, ExampleMachines) {
  struct Case {
    const char* machine;
    double cpu, gpu, total, valid;
  };
  for (const Case c : {Case{"macbook-pro-m2", 4.3, 1.85, 6.15, 1.0},  // "CPU Energy" over the clusters, SRAM left out
                       Case{"macbook-air-m1", 2.1, 0.64, 3.3, 1.0},   // the PMP group, its package channel
                       Case{"imac-intel", 0, 0, 0, 0.0}}) {           // no report library
    SCOPED_TRACE(c.machine);
    Sampler s(exampleMachine(c.machine));
    // Thrown away: it loads the library and stores a sample, so that the next call measures over
    // the full 2 s. On the machine without a library both calls give the zero record.
    s.sample();
    s.m.clock->advance(2.0);
    const energy_model_watts w = s.sample();
    // For the M2 the total is the sum, 4.3 + 1.85 = 6.15. For the M1 it is 3.3 although the parts
    // add up to 2.74, which shows that the package channel was used.
    EXPECT_NEAR(w.cpu_watts, c.cpu, 1e-3);
    EXPECT_NEAR(w.gpu_watts, c.gpu, 1e-3);
    EXPECT_NEAR(w.total_watts, c.total, 1e-3);
    EXPECT_EQ(w.valid, c.valid);
  }
}

// ---- the program ----

// What the example machine describes: each reported process's energy.
nlohmann::json describedEnergies(const std::string& file) {
  std::ifstream in(file);
  const auto machine = nlohmann::json::parse(in);
  // Made an object from the start, so that a machine with nothing to report would compare as {}
  // and not as null.
  nlohmann::json expected = nlohmann::json::object();
  for (const auto& p : machine.at("processes")) {
    const auto pid = p.at("pid").get<std::int64_t>();
    // The same preference as the dump, worked out again from the description: a missing or zero
    // energyNj falls back to billedEnergy.
    const auto energy = p.value("energyNj", std::uint64_t{0}) != 0 ? p.value("energyNj", std::uint64_t{0})
                                                                   : p.value("billedEnergy", std::uint64_t{0});
    if (pid > 0 && energy != 0 && !p.value("noUsage", false)) expected[std::to_string(pid)] = energy;
  }
  return expected;
}

TEST(EnergyProgram, DumpsTheDescribedProcesses) {
  const std::string file = PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";
  const nlohmann::json expected = describedEnergies(file);
  // Guards the test itself: with an empty expectation a dump that reported nothing would pass.
  ASSERT_GE(expected.size(), 3u);
  // The second form shows that the energy option wins over --watch; a stream would write more than
  // one line.
  for (const char* args : {"--energy", "--energy --watch 500"}) {
    // Debugging is switched on, yet the error output must stay empty, since the dump writes no
    // debug lines of its own.
    const ProgramRun r = runProgram("PENDRA_DEBUG_POWER=1 PENDRA_MACHINE=" + file, args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    // The first newline must also be the last character. Empty output is caught by the JSON check
    // that follows.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << args << ": one line only";
    ASSERT_TRUE(nlohmann::json::accept(r.out)) << r.out;
    EXPECT_EQ(nlohmann::json::parse(r.out), expected) << args;
    EXPECT_EQ(r.err, "") << args;
  }
}

// Other programs find these functions by name at run time, so they must be in the dynamic symbol
// table without C++ name mangling. The space before and the newline after each name make it a
// match of the whole symbol, and T marks a global function.
TEST(EnergyProgram, ExportsBothFunctionsByPlainName) {
  const std::string cmd = "nm -D --defined-only " PENDRA_BINARY_DIR "/pendra-sensors";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string symbols;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) symbols.append(buf, n);
  // Zero means that nm itself succeeded; otherwise an unreadable program would look like missing
  // symbols.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_NE(symbols.find(" T pendra_dump_process_energy\n"), std::string::npos);
  EXPECT_NE(symbols.find(" T pendra_energy_model_sample\n"), std::string::npos);
}

}  // namespace
}  // namespace pendra::collector
