// A flood of connections that are opened and closed at once, by another
// user whom the daemon refuses, while the fans are manual: the loop still
// ends the lease on time, acts on SIGTERM at once and answers the superuser.

#include <pwd.h>

#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

// Processes of the user nobody connecting and closing in a loop until killed.
class Flood {
 public:
  Flood(const std::string& socket, int processes) {
    const passwd* nobody = ::getpwnam("nobody");
    for (int i = 0; i < processes && nobody != nullptr; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
        for (;;) {
          const int fd = connectTo(socket);
          if (fd >= 0) ::close(fd);
        }
      }
      pids_.push_back(pid);
    }
  }
  ~Flood() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }

 private:
  std::vector<pid_t> pids_;
};

// Whether fan 0's mode went back to 0 in the trace.
bool fan0Back(const std::string& trace) {
  bool back = false;
  for (const auto& [key, bytes] : traceWrites(trace))
    if (key == "F0md") back = bytes == "00";
  return back;
}

enum class Check { leaseEndsOnTime, sigtermIsActedOnAtOnce, superusersPingIsAnswered };
struct FloodCase {
  const char* name;
  Check check;
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flooded : public DaemonTest, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(Flooded, TheLoopStillServesTheLeaseTheStopAndTheSuperuser) {
  if (::geteuid() != 0 || ::getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs the superuser and the user nobody";
  ::chmod(dir_.c_str(), 0755);  // nobody must reach the socket file
  const pid_t pid = start();
  {
    Client c = client();
    ASSERT_EQ(c.request(R"({"cmd":"manual","rpm":3000})")["manual"], true);
  }
  const auto manualAt = std::chrono::steady_clock::now();
  Flood flood(socket_, 4);
  switch (GetParam().check) {
    case Check::leaseEndsOnTime: {
      std::this_thread::sleep_for(7500ms);
      EXPECT_FALSE(fan0Back(trace_)) << "before the lease's 8 s";
      while (!fan0Back(trace_) && std::chrono::steady_clock::now() - manualAt < 15s) std::this_thread::sleep_for(20ms);
      const auto took = std::chrono::steady_clock::now() - manualAt;
      EXPECT_GE(took, 8s);
      EXPECT_LE(took, 10500ms);  // 8 to 9 s, and a slow build's margin
      break;
    }
    case Check::sigtermIsActedOnAtOnce: {
      std::this_thread::sleep_for(1s);
      const auto told = std::chrono::steady_clock::now();
      EXPECT_EQ(stop(pid, SIGTERM), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - told, 2s);
      EXPECT_TRUE(fan0Back(trace_));
      break;
    }
    case Check::superusersPingIsAnswered: {
      std::this_thread::sleep_for(500ms);
      for (int i = 0; i < 20; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        Client c = client();
        ASSERT_TRUE(c.connected());
        c.send("{\"cmd\":\"ping\"}\n");
        ASSERT_TRUE(c.line(2s)) << "ping " << i;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "ping " << i;
      }
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Flooded,
                         ::testing::Values(FloodCase{"TheLeaseEndsOnTime", Check::leaseEndsOnTime},
                                           FloodCase{"SigtermIsActedOnAtOnce", Check::sigtermIsActedOnAtOnce},
                                           FloodCase{"TheSuperusersPingIsAnswered", Check::superusersPingIsAnswered}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::testing
