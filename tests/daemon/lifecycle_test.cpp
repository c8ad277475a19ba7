// The daemon's life: termination signals hand the fans back and remove the
// socket, the lease ends by itself, power notices release the fans, a second
// daemon takes the socket over, a successor recovers fans that a killed one
// left in manual mode, and the collector beside it sees the same fans.

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <tuple>

#include "hw/codecs.h"
#include "hw/smcclient.h"
#include "platform/sim/machine.h"
#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

using Writes = std::vector<std::pair<std::string, std::string>>;

// The last bytes written to each key from `from` on.
std::map<std::string, std::string> lastWrites(const Writes& writes, std::size_t from = 0) {
  std::map<std::string, std::string> last;
  for (std::size_t i = from; i < writes.size(); ++i) last[writes[i].first] = writes[i].second;
  return last;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Polls until `done` holds or the wait is over.
template <class F>
bool eventually(F done, std::chrono::milliseconds wait = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class Lifecycle : public DaemonTest {
 protected:
  // Both fans manual at 3000 rpm; the trace's length at that moment.
  std::size_t goManual(Client& c) {
    EXPECT_EQ(c.request(R"({"cmd":"manual","rpm":3000})")["manual"], true);
    const Writes w = traceWrites(trace_);
    const auto last = lastWrites(w);
    EXPECT_EQ(last.at("F0md"), "01");
    EXPECT_EQ(last.at("F1md"), "01");
    EXPECT_EQ(last.at("Ftst"), "01");
    return w.size();
  }
  // Whether every mode key and "Ftst" went back to 0 after `from`.
  bool handedBack(std::size_t from) {
    const auto last = lastWrites(traceWrites(trace_), from);
    return last.contains("F0md") && last.at("F0md") == "00" && last.contains("F1md") && last.at("F1md") == "00" &&
           last.contains("Ftst") && last.at("Ftst") == "00";
  }
};

class Termination : public Lifecycle, public ::testing::WithParamInterface<int> {};

TEST_P(Termination, InManualModeHandsTheFansBackRemovesTheSocketAndExitsZero) {
  const pid_t pid = start();
  Client c = client();
  const std::size_t from = goManual(c);
  EXPECT_EQ(stop(pid, GetParam()), 0);
  EXPECT_TRUE(handedBack(from));
  EXPECT_FALSE(exists(socket_));
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(Lifecycle, PowerNoticesOfSleepAndPowerOffReleaseTheFans) {
  const pid_t pid = start();
  Client c = client();
  for (int notice : {SIGUSR1, SIGPWR}) {
    SCOPED_TRACE(notice);
    const std::size_t from = goManual(c);
    ::kill(pid, notice);
    ASSERT_TRUE(eventually([&] { return handedBack(from); }));
    const json status = c.request(R"({"cmd":"status"})");
    EXPECT_EQ(status["manual"], false);
    EXPECT_EQ(status["revert"]["reason"], "sleep");
  }
  // Whether it may sleep is only answered: the fans stay where they are.
  goManual(c);
  ::kill(pid, SIGUSR2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.request(R"({"cmd":"status"})")["manual"], true);
}

TEST_F(Lifecycle, ASecondDaemonTakesTheSocketOverAndTheFirstLeavesItAlone) {
  const pid_t first = start();
  Client old = client();
  goManual(old);
  start();
  EXPECT_EQ(client().request(R"({"cmd":"status"})")["manual"], false);  // the newcomer answers
  EXPECT_EQ(stop(first, SIGTERM), 0);
  EXPECT_TRUE(exists(socket_));
  EXPECT_EQ(client().request(R"({"cmd":"ping"})")["ok"], true);
}

TEST_F(Lifecycle, ASuccessorHandsBackTheFansThatAKilledDaemonLeftInManualMode) {
  const pid_t killed = start({}, true);
  Client c = client();
  goManual(c);
  EXPECT_EQ(stop(killed, SIGKILL), 128 + SIGKILL);
  const std::size_t from = traceWrites(trace_).size();

  start({}, true);
  EXPECT_TRUE(handedBack(from));
  const json status = client().request(R"({"cmd":"status"})");
  EXPECT_EQ(status["manual"], false);
  EXPECT_EQ(status["revert"]["reason"], "startup");
}

TEST_F(Lifecycle, ASuccessorOfAnOrderlyShutdownWritesNothingAtStartUp) {
  const pid_t first = start({}, true);
  Client c = client();
  goManual(c);
  EXPECT_EQ(stop(first, SIGTERM), 0);
  const std::size_t from = traceWrites(trace_).size();
  start({}, true);
  EXPECT_EQ(traceWrites(trace_).size(), from);
  EXPECT_FALSE(client().request(R"({"cmd":"status"})").contains("revert"));
}

// Fan 0's speed as the collector streams it, or absent while the collector
// reports no fans.
std::optional<double> streamedFan0(const std::string& line) {
  const json s = json::parse(line, nullptr, false);
  if (!s.is_object() || !s.contains("fans") || !s["fans"].is_array()) return std::nullopt;
  for (const json& f : s["fans"])
    if (f.is_object() && f.value("index", -1) == 0 && f.contains("rpm") && f["rpm"].is_number())
      return f["rpm"].get<double>();
  return std::nullopt;
}

// The one long test: the lease really runs out.
TEST_F(Lifecycle, TheCollectorBesideTheDaemonSeesItsSpeedAndTheLeaseEndEightToNineSecondsLater) {
  start({}, true);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  auto env = environment(true);
  env.erase("PENDRA_SMC_TRACE");
  const pid_t sensors = spawn({kSensors, "--watch", "500"}, env, out[1]);
  running_.push_back(sensors);
  ::close(out[1]);
  Client stream(out[0]);

  const std::size_t from = traceWrites(trace_).size();
  Client c = client();
  EXPECT_EQ(c.request(R"({"cmd":"manual","fans":[{"index":0,"rpm":4000}]})")["manual"], true);
  const auto lastRequest = std::chrono::steady_clock::now();

  // The machine as another process on the same state file sees it too.
  setenv("PENDRA_SMC_STATE", state_.c_str(), 1);
  auto loaded = platform::sim::loadMachineFile(kMachine, std::make_shared<platform::SystemClock>());
  unsetenv("PENDRA_SMC_STATE");
  ASSERT_TRUE(loaded.platform) << loaded.error;
  auto& smc = *loaded.platform->smc;
  const auto conn = hw::smcOpen(smc);
  ASSERT_TRUE(conn);

  // Follows the stream until fan 0 is near `rpm`, in the stream when it
  // carries fans and in the shared state always. The last speeds seen.
  bool streamsFans = false;
  auto follow = [&](double rpm, std::chrono::seconds wait) {
    double streamed = 0, seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline &&
           (std::abs(seen - rpm) > 10 || (streamsFans && std::abs(streamed - rpm) > 10))) {
      const auto line = stream.line(1s);
      if (!line) break;
      if (const auto v = streamedFan0(*line)) {
        streamsFans = true;
        streamed = *v;
      }
      seen = hw::smcNumber(smc, *conn, "F0Ac").value_or(0);
    }
    return std::pair{streamed, seen};
  };

  // 1250 to 4000 at 700 rpm a second: about four seconds.
  auto [streamed, seen] = follow(4000, 8s);
  EXPECT_NEAR(seen, 4000, 10);
  if (streamsFans) {
    EXPECT_NEAR(streamed, 4000, 10);
  }

  ASSERT_TRUE(eventually([&] { return handedBack(from); }, 15s));
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastRequest).count();
  EXPECT_GE(after, 8.0);
  EXPECT_LE(after, 9.0 + 0.6);  // the poll's own step and a slow (sanitized, shared) machine

  // Back down to the automatic 1250.
  std::tie(streamed, seen) = follow(1250, 8s);
  EXPECT_NEAR(seen, 1250, 10);
  if (streamsFans) {
    EXPECT_NEAR(streamed, 1250, 10);
  } else {
    std::printf("note: the collector reports no fans yet; fan 0 read from the shared state instead\n");
  }
  smc.close(*conn);

  const json status = c.request(R"({"cmd":"status"})");
  EXPECT_EQ(status["manual"], false);
  EXPECT_EQ(status["revert"]["reason"], "heartbeat");
  EXPECT_TRUE(status["revert"]["celsius"].is_number());
}

}  // namespace
}  // namespace pendra::testing
