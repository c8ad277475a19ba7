// The built daemon on a Linux fixture tree: the lease's end hands the pwm
// fan back to its original mode, and so do a SIGKILL followed by the
// hand-back mode that the service manager runs after any stop, and logind's
// notice of a coming sleep, before the daemon lets the sleep go on.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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

}  // namespace
}  // namespace pendra::testing
