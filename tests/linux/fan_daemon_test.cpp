// The built daemon on a Linux fixture tree: the lease's end hands the pwm
// fan back to its original mode, and so do a SIGKILL followed by the
// hand-back mode that the service manager runs after any stop, and logind's
// notice of a coming sleep, before the daemon lets the sleep go on.

#include <gtest/gtest.h>

#include <signal.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/daemon/daemon.h"
#include "tests/linux/fantree.h"
#include "tests/linux/logindmock.h"

namespace pendra::testing {
namespace {

constexpr const char* kEnable = "sys/class/hwmon/hwmon0/pwm1_enable";
constexpr const char* kDuty = "sys/class/hwmon/hwmon0/pwm1";

class LinuxFanDaemon : public ::testing::Test {
 protected:
  FanTree tree{"fans-pwm"};
  std::string socket = tree.dir() + "/fan.sock";
  std::vector<pid_t> running;

  void TearDown() override {
    for (pid_t pid : running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The daemon's system bus: a test's private one, or none at all.
  std::string bus = "unix:path=" + tree.dir() + "/no-bus";

  std::map<std::string, std::string> environment() const {
    return {{"PENDRA_LINUX_ROOT", tree.root()},
            {"PENDRA_FAN_SAVED_DIR", tree.saved()},
            {"PENDRA_FAN_SOCKET", socket},
            {"DBUS_SYSTEM_BUS_ADDRESS", bus}};
  }
  pid_t start() {
    const pid_t pid = spawn({kDaemon}, environment());
    running.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      Client c(connectTo(socket));
      if (c.connected() && c.request(R"({"cmd":"ping"})").is_object()) return pid;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the daemon never answered on " << socket;
    return pid;
  }
  // Waits until the file reads `text`.
  bool becomes(const char* file, const std::string& text, std::chrono::milliseconds wait = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (tree.read(file) != text) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

TEST_F(LinuxFanDaemon, ManualThenSilenceWritesThePwmAndThenTheOriginalEnableBack) {
  start();
  Client c(connectTo(socket));
  const json reply = c.request(R"({"cmd":"manual","fans":[{"index":0,"rpm":2000}]})");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["manual"], true);
  EXPECT_EQ(tree.read(kEnable), "1");
  EXPECT_NE(tree.read(kDuty), "100");  // steered from the duty the driver had
  EXPECT_TRUE(tree.savedExists());
  // No request from here on: the lease ends 8 to 9 s after the last one.
  EXPECT_TRUE(becomes(kEnable, "5", 8s + kPatience));
  EXPECT_FALSE(tree.savedExists());
  const json status = c.request(R"({"cmd":"status"})");
  EXPECT_EQ(status["manual"], false);
  EXPECT_EQ(status["revert"]["reason"], "heartbeat");
}

TEST_F(LinuxFanDaemon, SigkillInManualModeThenRestoreHandsTheOriginalsBack) {
  const pid_t pid = start();
  Client c(connectTo(socket));
  ASSERT_EQ(c.request(R"({"cmd":"manual","rpm":2000})")["manual"], true);
  ASSERT_EQ(tree.read(kEnable), "1");
  ASSERT_EQ(tree.read("sys/class/hwmon/hwmon0/pwm2_enable"), "1");
  ::kill(pid, SIGKILL);
  ASSERT_EQ(waitExit(pid), 128 + SIGKILL);
  std::erase(running, pid);
  EXPECT_EQ(tree.read(kEnable), "1");  // nothing ran after the kill

  const pid_t restore = spawn({kDaemon, "--restore"}, environment());
  EXPECT_EQ(waitExit(restore), 0);
  EXPECT_EQ(tree.read(kEnable), "5");
  EXPECT_EQ(tree.read("sys/class/hwmon/hwmon0/pwm2_enable"), "2");
  EXPECT_FALSE(tree.savedExists());
}

TEST_F(LinuxFanDaemon, ASleepNoticeInManualModeHandsTheFansBackBeforeTheInhibitorCloses) {
  LogindMock logind;
  bus = logind.address();
  start();
  ASSERT_TRUE(LogindMock::eventually([&] { return logind.inhibitors() == 1; }));
  Client c(connectTo(socket));
  ASSERT_EQ(c.request(R"({"cmd":"manual","fans":[{"index":0,"rpm":2000},{"index":1,"rpm":2000}]})")["manual"], true);
  ASSERT_EQ(tree.read(kEnable), "1");

  const auto noticed = std::chrono::steady_clock::now();
  logind.emit("PrepareForSleep", true);
  // Within logind's delay (InhibitDelayMaxSec, 5 s unless set otherwise);
  // the fans are back by the time the inhibitor is gone.
  EXPECT_TRUE(LogindMock::eventually([&] { return logind.inhibitors() == 0; }, 5s));
  // Kept in the test report, for the record; not a goal of the test.
  RecordProperty("inhibitorClosedAfterMs",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - noticed)
                                      .count()));
  EXPECT_EQ(tree.read(kEnable), "5");
  EXPECT_EQ(tree.read("sys/class/hwmon/hwmon0/pwm2_enable"), "2");
  EXPECT_EQ(c.request(R"({"cmd":"status"})")["revert"]["reason"], "sleep");

  logind.emit("PrepareForSleep", false);
  EXPECT_TRUE(LogindMock::eventually([&] { return logind.inhibitors() == 1; }));
}


// A second daemon on another socket, for the same fans: refused with one
// line naming the first one's socket, and nothing of the fans touched. The
// fans natively (a fixture root and its saved originals) and on a simulated
// machine's shared state.
struct SecondCase {
  const char* name;
  bool simulated;
};
void PrintTo(const SecondCase& c, std::ostream* os) { *os << c.name; }

class SecondDaemon : public LinuxFanDaemon, public ::testing::WithParamInterface<SecondCase> {
 protected:
  std::map<std::string, std::string> fansOf(const std::string& at) const {
    auto env = environment();
    env["PENDRA_FAN_SOCKET"] = at;
    if (GetParam().simulated) {
      env["PENDRA_MACHINE"] = kMachine;
      env["PENDRA_SMC_STATE"] = tree.dir() + "/smc-state";
    }
    return env;
  }
  // What a second daemon could have changed: the fans' files and what is
  // kept to hand them back.
  std::string fansNow() const {
    std::string all;
    for (const std::string& f : {tree.dir() + "/smc-state", tree.saved() + "/saved-modes", tree.path(kEnable),
                                 tree.path("sys/class/hwmon/hwmon0/pwm2_enable")}) {
      std::ifstream in(f);
      all += f + ":" + std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
    }
    return all;
  }
};

TEST_P(SecondDaemon, IsRefusedAndTouchesNoFan) {
  const pid_t first = spawn({kDaemon}, fansOf(socket));
  running.push_back(first);
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    Client c(connectTo(socket));
    up = c.connected() && c.request(R"({"cmd":"ping"})").is_object();
    if (!up) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(up);
  Client c(connectTo(socket));
  ASSERT_EQ(c.request(R"({"cmd":"manual","rpm":2000})")["manual"], true);
  const std::string before = fansNow();

  const std::string other = tree.dir() + "/other.sock";
  const std::string err = tree.dir() + "/stderr";
  for (const std::vector<std::string>& args : {std::vector<std::string>{kDaemon},
                                               std::vector<std::string>{kDaemon, "--restore"}}) {
    SCOPED_TRACE(args.back());
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t second = spawn(args, fansOf(other), -1, 0, errFd);
    ::close(errFd);
    EXPECT_EQ(waitExit(second), 1);
    std::ifstream in(err);
    std::string line, more;
    std::getline(in, line);
    EXPECT_NE(line.find(socket), std::string::npos) << line;  // names the first one's socket
    EXPECT_FALSE(std::getline(in, more)) << more;
    EXPECT_EQ(fansNow(), before);
  }
  // The first still holds them, and a dead one's lock is taken over.
  EXPECT_EQ(c.request(R"({"cmd":"status"})")["manual"], true);
  ::kill(first, SIGKILL);
  ASSERT_EQ(waitExit(first), 128 + SIGKILL);
  std::erase(running, first);
  const pid_t restore = spawn({kDaemon, "--restore"}, fansOf(other));
  EXPECT_EQ(waitExit(restore), 0);
  if (!GetParam().simulated) {
    EXPECT_EQ(tree.read(kEnable), "5");
    EXPECT_FALSE(tree.savedExists());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SecondDaemon,
                         ::testing::Values(SecondCase{"NativeFixtureRoot", false}, SecondCase{"SimulatedState", true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::testing
