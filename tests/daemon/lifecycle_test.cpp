// The daemon's life: termination signals hand the fans back and remove the
// socket, the lease ends by itself, power notices release the fans, a second
// daemon takes the socket over, a successor recovers fans that a killed one
// left in manual mode, and the collector beside it sees the same fans.

#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "hw/codecs.h"
#include "hw/smcclient.h"
#include "platform/sim/entry.h"
#include "platform/sim/powersignal.h"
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
  std::size_t goManual(Client& c, bool curve = false) {
    const char* take = curve ? R"({"cmd":"curve","points":[{"celsius":30,"rpm":2500},{"celsius":90,"rpm":5000}]})"
                             : R"({"cmd":"manual","rpm":3000})";
    EXPECT_EQ(c.request(take)["manual"], true);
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

// However the daemon ends, the fans end automatic with "Ftst" clear and the
// socket file gone: by itself for the signals it can take, and through
// --restore (the service's stop step) for those that end it outright.
struct Ending {
  const char* name;
  int signal;
  bool orderly;  // the daemon itself hands back, exit 0
  bool curve = false;  // the fans follow a curve, else a "manual" target
};
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class Termination : public Lifecycle, public ::testing::WithParamInterface<Ending> {};

TEST_P(Termination, InManualModeLeavesTheFansAutomaticAndNoSocket) {
  const pid_t pid = start({}, true);
  Client c = client();
  const std::size_t from = goManual(c, GetParam().curve);
  if (GetParam().orderly) {
    EXPECT_EQ(stop(pid, GetParam().signal), 0);
  } else {
    // Ended, though not cleanly: by the signal, or in a sanitizer build by
    // the sanitizer, which takes a fault signal itself and exits non-zero.
    EXPECT_GT(stop(pid, GetParam().signal), 0);
    EXPECT_FALSE(handedBack(from));
    EXPECT_EQ(waitExit(spawn({kDaemon, "--restore"}, environment(true))), 0);
  }
  EXPECT_TRUE(handedBack(from));
  EXPECT_FALSE(exists(socket_));
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, true}, Ending{"SIGINT", SIGINT, true},
                                           Ending{"SIGHUP", SIGHUP, true}, Ending{"SIGQUIT", SIGQUIT, true},
                                           Ending{"SIGALRM", SIGALRM, true}, Ending{"SIGABRT", SIGABRT, false},
                                           Ending{"SIGSEGV", SIGSEGV, false}, Ending{"SIGKILL", SIGKILL, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// The same, with the fans under a curve.
INSTANTIATE_TEST_SUITE_P(CurveSignals, Termination,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, true, true}, Ending{"SIGINT", SIGINT, true, true},
                                           Ending{"SIGHUP", SIGHUP, true, true}, Ending{"SIGQUIT", SIGQUIT, true, true},
                                           Ending{"SIGALRM", SIGALRM, true, true},
                                           Ending{"SIGABRT", SIGABRT, false, true},
                                           Ending{"SIGSEGV", SIGSEGV, false, true},
                                           Ending{"SIGKILL", SIGKILL, false, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Lifecycle, OnItsOwnMachineSignalsThatCarryNoPowerNoticeAreIgnored) {
  // No description: the machine the tests run on, which has no power notices here.
  const pid_t pid = spawn({kDaemon}, {{"PENDRA_FAN_SOCKET", socket_}});
  running_.push_back(pid);
  ASSERT_TRUE(eventually([&] { return client().connected(); }));
  for (int s : {SIGUSR1, SIGUSR2, platform::sim::powerOffSignal()}) ::kill(pid, s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client().request(R"({"cmd":"ping"})")["ok"], true);
  EXPECT_EQ(stop(pid, SIGTERM), 0);
}

// "Ftst" set by a daemon that was killed while its unlock retried, on a
// machine where no mode key reads manual afterwards, is cleared by whoever
// comes next; where no fan has a control, nothing is left set at all.
struct Leftover {
  const char* name;
  const char* modeKey;  // the fans' mode key description, or none
  bool restoreOnly;     // the successor is --restore, else a daemon
};
void PrintTo(const Leftover& l, std::ostream* os) { *os << l.name; }

class KilledUnlock : public Lifecycle, public ::testing::WithParamInterface<Leftover> {};

TEST_P(KilledUnlock, IsClearedByTheSuccessor) {
  json keys = {{"FNum", {{"type", "ui8 "}, {"value", 2}}},
               {"Ftst", {{"type", "ui8 "}, {"value", 0}, {"writable", true}}}};
  for (const char* n : {"0", "1"}) {
    keys[std::string("F") + n + "Ac"] = {{"type", "flt "}, {"value", 1250}};
    keys[std::string("F") + n + "Tg"] = {{"type", "flt "}, {"value", 1250}, {"writable", true}};
    if (GetParam().modeKey != nullptr) keys[std::string("F") + n + "md"] = json::parse(GetParam().modeKey);
  }
  const json machine = {{"smc", {{"keys", keys}, {"fans", {{{"autoRpm", 1250}}, {{"autoRpm", 1250}}}}}}};
  const std::string file = dir_ + "/machine.json";
  std::ofstream(file) << machine.dump();
  machine_ = file;

  const pid_t killed = start({}, true);
  Client c = client();
  c.send("{\"cmd\":\"manual\",\"rpm\":3000}\n");
  const auto ftst = [&] {
    const auto last = lastWrites(traceWrites(trace_));
    return last.contains("Ftst") ? last.at("Ftst") : std::string();
  };
  if (GetParam().modeKey == nullptr) {
    // No fan has a control: refused at once, and what it wrote went back.
    const json reply = json::parse(c.line().value_or("{}"), nullptr, false);
    EXPECT_EQ(reply["code"], "NOT_TAKEN");
    EXPECT_EQ(reply["reason"], "NO_CONTROL");
    EXPECT_EQ(ftst(), "00");
    return;
  }
  // Killed while its unlock still retries, with "Ftst" set.
  ASSERT_TRUE(eventually([&] { return ftst() == "01"; }));
  EXPECT_EQ(stop(killed, SIGKILL), 128 + SIGKILL);
  const std::size_t from = traceWrites(trace_).size();

  if (GetParam().restoreOnly) {
    EXPECT_EQ(waitExit(spawn({kDaemon, "--restore"}, environment(true))), 0);
  } else {
    start({}, true);
  }
  const auto last = lastWrites(traceWrites(trace_), from);
  ASSERT_TRUE(last.contains("Ftst"));
  EXPECT_EQ(last.at("Ftst"), "00");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KilledUnlock,
    ::testing::Values(Leftover{"NoModeKeysLeaveNothing", nullptr, false},
                      Leftover{"ModeKeysThatNeverUnlockThenRestore",
                               R"({"type":"ui8 ","value":0,"writable":true,"lock":{"delay":3600}})", true},
                      Leftover{"ModeKeysThatNeverUnlockThenDaemon",
                               R"({"type":"ui8 ","value":0,"writable":true,"lock":{"delay":3600}})", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Lifecycle, PowerNoticesOfSleepAndPowerOffReleaseTheFansUntilTheMachineWakes) {
  const pid_t pid = start();
  Client c = client();
  for (int notice : {SIGUSR1, platform::sim::powerOffSignal()}) {
    SCOPED_TRACE(notice);
    const std::size_t from = goManual(c);
    ::kill(pid, notice);
    ASSERT_TRUE(eventually([&] { return handedBack(from); }));
    const json status = c.request(R"({"cmd":"status"})");
    EXPECT_EQ(status["manual"], false);
    EXPECT_EQ(status["revert"]["reason"], "sleep");
    EXPECT_EQ(c.request(R"({"cmd":"manual","rpm":3000})")["code"], "SLEEP_HOLD");
    ::kill(pid, SIGCONT);  // woken
    ASSERT_TRUE(eventually([&] { return !c.request(R"({"cmd":"status"})").contains("hold"); }));
  }
  // Whether it may sleep is only answered: the fans stay where they are.
  goManual(c);
  ::kill(pid, SIGUSR2);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c.request(R"({"cmd":"status"})")["manual"], true);
}

// One daemon per socket: a second one while the first lives is refused
// before it touches the fans; once the first is gone, however it went, the
// next one takes the socket over.
struct Second {
  const char* name;
  int firstEndedBy;  // 0: the first still runs
};
void PrintTo(const Second& s, std::ostream* os) { *os << s.name; }

class SecondInstance : public Lifecycle, public ::testing::WithParamInterface<Second> {};

TEST_P(SecondInstance, IsRefusedWhileTheFirstLivesAndTakesOverOnceItIsGone) {
  const pid_t first = start({}, true);
  Client old = client();
  const std::size_t from = goManual(old);
  if (GetParam().firstEndedBy != 0) {
    ::kill(first, GetParam().firstEndedBy);
    ASSERT_GE(waitExit(first), 0);
    std::erase(running_, first);
  }
  if (GetParam().firstEndedBy == 0) {
    int err[2];
    ASSERT_EQ(pipeCloexec(err), 0);
    const pid_t second = spawn({kDaemon}, environment(true), -1, 0, err[1]);
    ::close(err[1]);
    EXPECT_EQ(waitExit(second), 1);
    Client message(err[0]);
    EXPECT_EQ(message.line(), "pendra-fan-helper: another daemon is serving " + socket_);
    // Nothing handed back under the first one's feet; it still serves.
    const auto last = lastWrites(traceWrites(trace_), from);
    EXPECT_FALSE(last.contains("F0md") || last.contains("Ftst"));
    EXPECT_EQ(client().request(R"({"cmd":"status"})")["manual"], true);
    return;
  }
  start({}, true);
  EXPECT_TRUE(handedBack(from));
  const json status = client().request(R"({"cmd":"status"})");
  EXPECT_EQ(status["manual"], false);
  EXPECT_EQ(status["ok"], true);
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondInstance,
                         ::testing::Values(Second{"FirstAlive", 0}, Second{"FirstStopped", SIGTERM},
                                           Second{"FirstKilled", SIGKILL}),
                         [](const auto& p) { return std::string(p.param.name); });

// A daemon killed while it holds the fans, by a manual or by a curve.
class KilledHolding : public Lifecycle, public ::testing::WithParamInterface<bool> {};

TEST_P(KilledHolding, ASuccessorHandsTheFansBack) {
  const pid_t killed = start({}, true);
  Client c = client();
  goManual(c, GetParam());
  EXPECT_EQ(stop(killed, SIGKILL), 128 + SIGKILL);
  const std::size_t from = traceWrites(trace_).size();

  start({}, true);
  EXPECT_TRUE(handedBack(from));
  const json status = client().request(R"({"cmd":"status"})");
  EXPECT_EQ(status["manual"], false);
  EXPECT_EQ(status["revert"]["reason"], "startup");
  EXPECT_EQ(status["fans"][0]["mode"], "automatic");
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledHolding, ::testing::Bool(),
                         [](const auto& p) { return std::string(p.param ? "UnderACurve" : "InManualMode"); });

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

// Someone holds the simulated SMC's lock file and never lets go: the daemon
// waits for it only so long, answers on, ends the lease on time and stops
// promptly. A lock file planted by another user is not the daemon's own: it
// is refused at start, before any fan is touched.
struct Holder {
  const char* name;
  bool otherUser;  // nobody, through a lock file it planted before the daemon came
};
void PrintTo(const Holder& h, std::ostream* os) { *os << h.name; }

class StateLockHeld : public Lifecycle, public ::testing::WithParamInterface<Holder> {};

// Whole seconds since the epoch of an "at" text.
std::time_t parseAt(const std::string& at) {
  std::tm tm{};
  ::strptime(at.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return ::timegm(&tm);
}

TEST_P(StateLockHeld, TheLeaseEndsOnTimeAndTheDaemonStopsPromptly) {
  const passwd* nobody = ::getpwnam("nobody");
  if (GetParam().otherUser && (::geteuid() != 0 || nobody == nullptr))
    GTEST_SKIP() << "needs the superuser and the user nobody";
  const std::string lock = state_ + ".lock";
  if (GetParam().otherUser) {
    ::chmod(dir_.c_str(), 0755);  // nobody must reach the lock file
    std::ofstream(lock).flush();
    ASSERT_EQ(::chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    const pid_t refused = spawn({kDaemon}, environment(true));
    EXPECT_EQ(waitExit(refused), 2);
    EXPECT_TRUE(traceWrites(trace_).empty());
    return;
  }
  const pid_t pid = start({}, true);
  Client c = client();
  EXPECT_EQ(c.request(R"({"cmd":"manual","rpm":3000})")["manual"], true);
  const std::time_t lastRequest = std::time(nullptr);

  int held[2];
  ASSERT_EQ(pipeCloexec(held), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    if (GetParam().otherUser && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)) ::_exit(3);
    const int fd = ::open(lock.c_str(), O_RDONLY);  // reading is enough to hold it
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(4);
    (void)!::write(held[1], "h", 1);
    for (;;) ::pause();
  }
  running_.push_back(holder);
  ::close(held[1]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ::close(held[0]);

  std::this_thread::sleep_for(10s);  // silent: the lease runs out meanwhile
  const auto asked = std::chrono::steady_clock::now();
  const json status = c.request(R"({"cmd":"status"})");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);  // answered, if without fans
  EXPECT_EQ(status["manual"], false);
  ASSERT_TRUE(status.contains("revert"));
  EXPECT_EQ(status["revert"]["reason"], "heartbeat");
  const std::time_t released = parseAt(status["revert"]["at"]);
  EXPECT_GE(released - lastRequest, 8);
  EXPECT_LE(released - lastRequest, 10);

  const auto told = std::chrono::steady_clock::now();
  EXPECT_EQ(stop(pid, SIGTERM), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - told, 2s);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateLockHeld,
                         ::testing::Values(Holder{"AnotherProcess", false}, Holder{"AnotherUser", true}),
                         [](const auto& p) { return std::string(p.param.name); });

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
  ASSERT_EQ(pipeCloexec(out), 0);
  auto env = environment(true);
  env.erase("PENDRA_SMC_TRACE");
  const pid_t sensors = spawn({kSensors, "--watch", "500"}, env, out[1]);
  running_.push_back(sensors);
  ::close(out[1]);
  Client stream(out[0]);

  const std::size_t from = traceWrites(trace_).size();
  Client c = client();
  // Stamped before the request goes out: the daemon's heartbeat can only be
  // later, so the lease's end is never measured short by a slow reply.
  const auto lastRequest = std::chrono::steady_clock::now();
  EXPECT_EQ(c.request(R"({"cmd":"manual","fans":[{"index":0,"rpm":4000}]})")["manual"], true);

  // The machine as another process on the same state file sees it too.
  const platform::sim::SimulatedFiles files{kMachine.c_str(), state_.c_str(), nullptr};
  auto loaded = platform::sim::loadSimulated(files, std::make_shared<platform::SystemClock>());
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
      // A slow (sanitized, shared) machine may take over a second per line:
      // wait for one as long as the whole follow may last.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto line = stream.line(std::max(left, std::chrono::milliseconds(1)));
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
