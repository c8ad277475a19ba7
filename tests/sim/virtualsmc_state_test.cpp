// One simulated SMC shared by every process that names the same state file:
// what one writes the other reads, a fan keeps moving between them, and a
// file that is not such a state is refused with one line.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "hw/codecs.h"
#include "hw/smcclient.h"
#include "platform/sim/entry.h"

namespace pendra::platform::sim {
namespace {

namespace fs = std::filesystem;

// Only F0 has an entry under "fans", so F0Ac moves by itself while F1Tg is a plain writable key.
// The lock on F0md needs Ftst set and turns away one attempt, so a process must write the mode
// twice before it holds.
const char* kStateMachine = R"({"smc": {
  "keys": {
    "FNum": {"type": "ui8 ", "value": 2},
    "Ftst": {"type": "ui8 ", "value": 0, "writable": true},
    "F0Ac": {"type": "flt ", "value": 1200},
    "F0Mn": {"type": "flt ", "value": 1200},
    "F0Mx": {"type": "flt ", "value": 6000},
    "F0Tg": {"type": "flt ", "value": 0, "writable": true},
    "F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst", "attempts": 1}},
    "F1Ac": {"type": "flt ", "value": 1300},
    "F1Tg": {"type": "flt ", "value": 0, "writable": true}
  },
  "fans": [{"autoRpm": 1200, "rampRpmPerSec": 1000}]
}})";

// Gives each test its own directory and one clock shared by all its views, so time passes for
// every simulated process at once, as it does on a real machine.
class SharedState : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/pendra-smc-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ + "/state";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // One process's view of the machine: loaded with the state file attached.
  struct View {
    Platform p;
    hw::Connection conn = 0;
    // A failed read gives -1, which no test expects as a value.
    double number(const char* key) { return hw::smcNumber(*p.smc, conn, key).value_or(-1); }
    void write(const char* key, double v) { hw::smcWriteNumber(*p.smc, conn, key, v); }
  };
  // Loads the description and then attaches the state file. A refusal from either step comes back
  // in the same form, without a platform and with an error starting "m.json:".
  LoadResult loadWithState(const char* text = kStateMachine) {
    auto loaded = loadMachineText(text, "m.json", clock_);
    if (loaded.platform) {
      if (auto refused = attachSmcFiles(*loaded.platform, {path_, ""})) return {std::nullopt, "m.json: smc: " + *refused};
    }
    return loaded;
  }
  View view() {
    auto loaded = loadWithState();
    EXPECT_TRUE(loaded.platform) << loaded.error;
    // After a failed load the test is already marked as failed. The unavailable platform merely
    // lets the caller carry on without dereferencing an empty optional.
    View v{loaded.platform ? std::move(*loaded.platform) : unavailablePlatform(clock_)};
    v.conn = hw::smcOpen(*v.p.smc).value_or(0);
    return v;
  }
  void writeFile(const std::string& text) { std::ofstream(path_) << text; }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(500.0);
  std::string dir_, path_;
};

TEST_F(SharedState, CreatedOnFirstUseAndOnlyWhenNamed) {
  auto loaded = loadMachineText(kStateMachine, "m.json", clock_);
  ASSERT_TRUE(loaded.platform);
  // Loading a description alone must not touch the disk; the file appears only once a view
  // attaches it.
  EXPECT_FALSE(fs::exists(path_));
  View a = view();
  EXPECT_TRUE(fs::exists(path_));
  EXPECT_EQ(a.number("F0Ac"), 1200);
}

TEST_F(SharedState, WhatOneProcessWritesTheOtherReadsAndTheFanMovesForBoth) {
  View daemon = view();
  View sensors = view();
  daemon.write("Ftst", 1);
  daemon.write("F0md", 1);  // refused once: the lock's progress is shared too
  sensors.write("F0md", 1);
  EXPECT_EQ(daemon.number("F0md"), 1);
  daemon.write("F0Tg", 4000);
  clock_->advance(1.5);
  EXPECT_EQ(sensors.number("F0Tg"), 4000);
  // The fan climbs from 1200 at 1000 rpm per second, so 1.5 seconds give 2700. The view that reads
  // this did not write the target.
  EXPECT_EQ(sensors.number("F0Ac"), 2700);
  clock_->advance(5);
  // Five more seconds would carry it past 6000, but it stops at the target of 4000.
  EXPECT_EQ(daemon.number("F0Ac"), 4000);
  EXPECT_EQ(sensors.number("F0Ac"), 4000);
}

TEST_F(SharedState, ASuccessorFindsTheFansWhereTheLastProcessLeftThem) {
  {
    View dead = view();
    dead.write("Ftst", 1);
    // The first write is the one the lock refuses and the second is taken, so the successor must
    // find a mode of 1.
    dead.write("F0md", 1);
    dead.write("F0md", 1);
    dead.write("F0Tg", 3000);
  }
  // The earlier view is gone by the end of the block, so these values can only come from the file.
  View successor = view();
  EXPECT_EQ(successor.number("F0md"), 1);
  EXPECT_EQ(successor.number("Ftst"), 1);
  EXPECT_EQ(successor.number("F0Tg"), 3000);
}

// The two writers use different keys of one file. A writer that saved the whole state from an old
// copy could bring back the other's earlier value, which would show as a final reading below 300.
TEST_F(SharedState, ConcurrentWritersLoseNothingAndReadersNeverSeeAPartialFile) {
  // Each thread has a view of its own, so the file is all they share, as between processes.
  View first = view(), second = view(), reader = view();
  std::atomic<bool> done{false};
  // Counts reads that return nothing. The reader calls `smcNumber` directly because `number` would
  // turn a failure into -1.
  std::atomic<int> failedReads{0};
  std::thread watching([&] {
    while (!done)
      if (!hw::smcNumber(*reader.p.smc, reader.conn, "F1Tg")) ++failedReads;
  });
  std::thread a([&] {
    for (int i = 1; i <= 300; ++i) first.write("F0Tg", i);
  });
  std::thread b([&] {
    for (int i = 1; i <= 300; ++i) second.write("F1Tg", i);
  });
  a.join();
  b.join();
  // Set only after both writers have finished, so the reading overlaps all of their work. The
  // reader's view is free for the main thread once `watching` is joined.
  done = true;
  watching.join();
  EXPECT_EQ(reader.number("F0Tg"), 300);
  EXPECT_EQ(reader.number("F1Tg"), 300);
  EXPECT_EQ(failedReads, 0);
}

struct StateRefusal {
  const char* name;
  const char* file;
  const char* reason;
};
// GoogleTest finds this by argument lookup and prints the case's name in place of the struct's raw
// bytes.
void PrintTo(const StateRefusal& r, std::ostream* os) { *os << r.name; }

// `SharedState` already derives from the test class, so only the parameter interface is added.
class StateRefusals : public SharedState, public ::testing::WithParamInterface<StateRefusal> {};

TEST_P(StateRefusals, OneLineAndTheFileKept) {
  writeFile(GetParam().file);
  const auto loaded = loadWithState();
  EXPECT_FALSE(loaded.platform);
  EXPECT_EQ(loaded.error, "m.json: smc: smc state file " + path_ + ": " + GetParam().reason);
  std::ifstream in(path_);
  // A refused file must be left byte for byte as it was, since it may belong to something else.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateRefusals,
    ::testing::Values(
        StateRefusal{"Torn", R"({"pendraSmcState":1,"clock":5,"fans":[1200],"keys":{"F0md":{"by)",
                "damaged or not an SMC state file (not JSON)"},
        StateRefusal{"Foreign", "[1, 2, 3]\n", "not an SMC state file"},
        StateRefusal{"NewerVersion", R"({"pendraSmcState":2,"clock":5,"fans":[],"keys":{}})", "not an SMC state file"},
        StateRefusal{"NoClock", R"({"pendraSmcState":1,"fans":[],"keys":{}})",
                "damaged (expected \"clock\", \"keys\" and \"fans\")"},
        StateRefusal{"OtherFanCount", R"({"pendraSmcState":1,"clock":5,"fans":[1,2],"keys":{}})",
                "written for another machine description"},
        StateRefusal{"OtherKeys", R"({"pendraSmcState":1,"clock":5,"fans":[1200],"keys":{}})",
                "written for another machine description"},
        StateRefusal{"FanSpeedText", R"({"pendraSmcState":1,"clock":5,"fans":["fast"],"keys":{}})",
                "damaged (a fan speed is not a number)"}));

TEST_F(SharedState, AKeyOfAnotherTypeOrSizeIsAnotherMachine) {
  View a = view();
  a.write("F0Tg", 2000);
  // Lets go of the first platform before the file is rewritten under it.
  a = View{};
  std::ifstream in(path_);
  std::string text(std::istreambuf_iterator<char>(in), {});
  const auto at = text.find("\"flt \"");
  ASSERT_NE(at, std::string::npos);
  // Both quoted names are six characters long, so the JSON stays well formed and only the recorded
  // type of one key differs. The key names still match, which shows that matching names are not
  // enough.
  writeFile(text.replace(at, 6, "\"fpe2\""));
  const auto loaded = loadWithState();
  EXPECT_FALSE(loaded.platform);
  EXPECT_NE(loaded.error.find("written for another machine description"), std::string::npos) << loaded.error;
}

}  // namespace
}  // namespace pendra::platform::sim
