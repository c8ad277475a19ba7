// The fan daemon on the description of a fan fixture tree: described with
// the daemon's keys, the tree's fans answer "status" from the simulated
// machine as they do from the tree itself.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/daemon/daemon.h"
#include "tests/linux/fantree.h"

namespace pendra::testing {
namespace {

// Runs the daemon twice for each fan fixture, first on the tree itself and then on a description
// that the sensors program wrote from that tree, and compares the two status replies. Each run has
// its own socket and is stopped before the next one starts. A daemon's pid stays in a shared list
// from its start until it has been waited for, which lets teardown find one that is still there.
class DescribedFanTree : public ::testing::TestWithParam<const char*> {
 protected:
  FanTree tree{GetParam()};
  std::string description = tree.dir() + "/machine.json";
  std::vector<pid_t> running;

  // Pids already waited for have been erased by status(), which matters because the system may
  // have given such a number to another process.
  void TearDown() override {
    for (pid_t pid : running) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // The daemon on `env` with its socket beside the tree: its status reply.
  json status(std::map<std::string, std::string> env, const std::string& name) {
    const std::string socket = tree.dir() + "/" + name + ".sock";
    env["PENDRA_FAN_SOCKET"] = socket;
    // Nothing in this test listens at this path, so the daemon is kept off the machine's real
    // system bus.
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + tree.dir() + "/no-bus";
    const pid_t pid = spawn({kDaemon}, env);
    running.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    json reply;
    // The daemon needs time to open its socket, so each try makes a new connection until a reply
    // is an object.
    while (std::chrono::steady_clock::now() < deadline) {
      Client c(connectTo(socket));
      if (c.connected() && (reply = c.request(R"({"cmd":"status"})")).is_object()) break;
      std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0);
    std::erase(running, pid);
    return reply;
  }
};

TEST_P(DescribedFanTree, StatusListsTheSameFansAndSpeedsAsTheTree) {
  const std::map<std::string, std::string> onTree{{"PENDRA_LINUX_ROOT", tree.root()},
                                                  {"PENDRA_FAN_SAVED_DIR", tree.saved()}};
  const pid_t describe = spawn({kSensors, "--describe", description, "--fan-keys"}, onTree);
  ASSERT_EQ(waitExit(describe), 0);

  const json fromTree = status(onTree, "tree");
  const json fromDescription = status({{"PENDRA_MACHINE", description}}, "described");
  ASSERT_EQ(fromTree["ok"], true) << fromTree.dump();
  // Two empty lists would compare equal below and prove nothing.
  ASSERT_FALSE(fromTree["fans"].empty()) << "a fan fixture without fans";
  EXPECT_EQ(fromDescription["fans"], fromTree["fans"]);
  EXPECT_EQ(fromDescription["celsius"], fromTree["celsius"]);
  EXPECT_EQ(fromDescription["manual"], false);
}

INSTANTIATE_TEST_SUITE_P(FanFixtures, DescribedFanTree,
                         ::testing::Values("fans-applesmc", "fans-macsmc", "fans-pwm", "fans-thinkpad", "minifan"),
                         [](const auto& param) {
                           // GoogleTest does not accept a dash in a parameter name, so "fans-pwm"
                           // becomes "fanspwm".
                           std::string name = param.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace pendra::testing
