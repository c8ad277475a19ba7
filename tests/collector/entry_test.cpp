/*
 * Exercises the collector from its entry points down to the written lines, in two ways. The
 * Collector tests call runCollector() or runStream() in the process, with captured output and a
 * sleep that only advances a manual clock, so no real time passes. The CollectorProgram tests
 * start the built binary and judge its exit status, output and messages. Status 0 is a normal end,
 * 1 a failed output and 2 a refused interval or machine description.
 */
#include "collector/entry.h"
#include "platform/sim/machine.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include "tests/support/examples.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using pendra::testing::Capture;
using pendra::testing::ProgramRun;
using pendra::testing::runProgram;

// Uptime that is not a number on chosen calls, to make whole snapshots unencodable.
class FlakyUptime final : public platform::ProcessInfo {
 public:
  // The calls to spoil are counted from 1, since the counter goes up before it is compared.
  explicit FlakyUptime(std::vector<int> badCalls) : bad_(std::move(badCalls)) {}
  std::optional<double> systemUptime() override {
    ++calls_;
    for (int b : bad_) {
      if (b == calls_) return std::numeric_limits<double>::quiet_NaN();
    }
    // The value tells which call produced it: the third one returns 103. This lets a test see
    // which snapshot is absent.
    return 100.0 + calls_;
  }

 private:
  std::vector<int> bad_;
  int calls_ = 0;
};

struct Harness {
  // Has to be declared before p, whose initialiser uses it; members are initialised in the order
  // of their declaration.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  platform::Platform p = platform::unavailablePlatform(clock);
  std::vector<std::uint32_t> sleeps;
  // Captures this, so a Harness must stay where it was built: a copy's sleep would still record
  // into the original.
  Sleep sleep = [this](std::uint32_t us) {
    sleeps.push_back(us);
    clock->advance(us / 1e6);
  };
};

TEST(Collector, OneShotWritesOneLineAndExitsZero) {
  Harness h;
  Capture out, err;
  EXPECT_EQ(runCollector({"pendra-sensors", "500"}, h.p, out.file(), err.file(), h.sleep), 0);
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(out.text().back(), '\n');
  const auto doc = nlohmann::json::parse(lines[0]);
  // The rates are 0 because a single snapshot has no earlier sample to measure against.
  EXPECT_EQ(doc["cpu"]["percent"], 0);
  EXPECT_EQ(doc["disk"]["readBps"], 0);
  EXPECT_EQ(doc["network"]["downBps"], 0);
  EXPECT_TRUE(h.sleeps.empty());
  EXPECT_EQ(err.text(), "");
}

TEST(Collector, EnergyWinsOverWatchAndWritesNoSnapshot) {
  Harness h;
  Capture out, err;
  EXPECT_EQ(runCollector({"pendra-sensors", "--watch", "--energy", "500"}, h.p, out.file(), err.file(), h.sleep), 0);
  // The dump alone: on a machine without a process list, the empty object.
  EXPECT_EQ(out.text(), "{}\n");
  EXPECT_TRUE(h.sleeps.empty());
}

TEST(Collector, StreamSleepsTheIntervalBetweenLines) {
  Harness h;
  Capture out, err;
  // The last argument limits the stream to three samples. Two pauses lie between them, each of
  // 1500 ms or 1500000 microseconds, and none follows the last line.
  EXPECT_EQ(runCollector({"pendra-sensors", "--watch", "1500"}, h.p, out.file(), err.file(), h.sleep, 3), 0);
  EXPECT_EQ(out.lines().size(), 3u);
  EXPECT_EQ(h.sleeps, (std::vector<std::uint32_t>{1500000, 1500000}));
}

TEST(Collector, StreamIntervalBoundsAreRefusedAtStart) {
  struct Case {
    const char* interval;
    int status;
  };
  // The sleep takes microseconds in 32 bits, which sets the upper bound: 4294967 ms is 4294967000
  // and fits below 2^32 = 4294967296, whereas 4294968 ms does not. Zero is allowed and means no
  // pause.
  for (const Case c : {Case{"-1", 2}, Case{"4294968", 2}, Case{"-9223372036854775808", 2},
                       Case{"4294967", 0}, Case{"0", 0}}) {
    Harness h;
    Capture out, err;
    EXPECT_EQ(runCollector({"pendra-sensors", "--watch", c.interval}, h.p, out.file(), err.file(), h.sleep, 2),
              c.status)
        << c.interval;
    // A refusal happens before the first sample, so standard output stays empty and the only
    // message names the rejected value.
    if (c.status == 2) {
      EXPECT_EQ(out.text(), "") << c.interval;
      const std::string message = err.text();
      EXPECT_NE(message.find(c.interval), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), message.size() - 1) << "one line: " << message;
    } else {
      EXPECT_EQ(out.lines().size(), 2u) << c.interval;
    }
  }
  // Out of range but without --watch the interval is never used.
  Harness h;
  Capture out, err;
  EXPECT_EQ(runCollector({"pendra-sensors", "-1"}, h.p, out.file(), err.file(), h.sleep), 0);
  EXPECT_EQ(out.lines().size(), 1u);
}

TEST(Collector, NonFiniteSnapshotDropsExactlyItsLine) {
  Harness h;
  // One uptime is read per snapshot, so the bad second call spoils the second snapshot and no
  // other.
  h.p.processInfo = std::make_shared<FlakyUptime>(std::vector<int>{2});
  Capture out, err;
  EXPECT_EQ(runStream(h.p, 1000, out.file(), h.sleep, 4), 0);
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 3u);
  std::vector<double> uptimes;
  for (const auto& l : lines) uptimes.push_back(nlohmann::json::parse(l)["host"]["uptimeSec"].get<double>());
  // 102 is absent: the spoiled sample is left out entirely, and the stream goes on with the next
  // one.
  EXPECT_EQ(uptimes, (std::vector<double>{101, 103, 104}));
  // The gap is one interval: the loop still paused after the dropped sample.
  EXPECT_EQ(h.sleeps.size(), 3u);
  EXPECT_EQ(err.text(), "");
}

TEST(Collector, TextThatIsNotUtf8ArrivesAsReplacementCharacters) {
  auto clock = std::make_shared<platform::ManualClock>();
  // "Caf" 0xE9 "-" 0xFF: Latin-1 bytes, not UTF-8.
  auto p = testing::simulated(R"({"sysctl": {"machdep.cpu.brand_string": {"$hex": "436166e92dff"}}})", clock);
  Capture out, err;
  Harness h;
  EXPECT_EQ(runCollector({"pendra-sensors"}, p, out.file(), err.file(), h.sleep), 0);
  const auto lines = out.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Each of the two invalid bytes becomes one U+FFFD, and the ASCII text around them is kept.
  EXPECT_EQ(nlohmann::json::parse(lines[0])["host"]["chip"], "Caf\xEF\xBF\xBD-\xEF\xBF\xBD");
}

TEST(Collector, FailedOutputEndsTheStream) {
  Harness h;
  // This Linux device opens normally but fails each write for lack of space once the data leaves
  // the stdio buffer.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(runStream(h.p, 10, full, h.sleep, 100), 1);
  std::fclose(full);
  // The failure is noticed at the first line, before any pause, so output cannot be left in the
  // buffer until later.
  EXPECT_TRUE(h.sleeps.empty());
}

TEST(CollectorProgram, MalformedMachineIsRefusedWithOneLine) {
  const testing::TempFolder folder;
  const std::string bad = folder.file("bad-machine.json");
  // The stream is a temporary and closes at the end of this statement, so the file is complete
  // before the program reads it.
  std::ofstream(bad) << "{\"sysctl\": {\"hw.model\": [1]}}";
  const ProgramRun r = runProgram("PENDRA_MACHINE=" + bad, "--watch 100");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
  // Besides the file, the message has to name the place within it, here a text setting that was
  // given a list.
  EXPECT_NE(r.err.find("sysctl.hw.model"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

  const ProgramRun missing = runProgram("PENDRA_MACHINE=/nonexistent/machine.json", "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("/nonexistent/machine.json"), std::string::npos);
}

TEST(CollectorProgram, EveryExampleMachineWritesOneLine) {
  for (const std::string& m : testing::exampleMachines()) {
    const ProgramRun r = runProgram("PENDRA_MACHINE=" + testing::exampleMachinePath(m), "");
    EXPECT_EQ(r.status, 0) << m << ": " << r.err;
    // The only line break is the final character, so a run gives one complete line and nothing
    // after it.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << m;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << m;
  }
}

TEST(CollectorProgram, ClosedPipeWithIgnoredSignalEndsNonZero) {
  // The reader is gone and the broken-pipe signal is ignored, as a host may
  // leave it: the stream must end instead of sampling on.
  const std::string cmd = "bash -c \"trap '' PIPE; " PENDRA_BINARY_DIR
                          "/pendra-sensors --watch 0 | head -c 1 >/dev/null; exit \\${PIPESTATUS[0]}\"";
  // head leaves after one byte, so later writes fail. PIPESTATUS[0] is the collector's own status;
  // the pipeline's would be that of head. The backslash before the dollar sign keeps the outer
  // shell from expanding it before bash does.
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
}

}  // namespace
}  // namespace pendra::collector
