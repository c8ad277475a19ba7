// The service manager's notifications on a NOTIFY_SOCKET of the test's own:
// READY=1 once the daemon serves, WATCHDOG=1 every second from its loop, and
// none once its worker is wedged (stopped here on its own by ptrace), so
// that the manager's watchdog ends a daemon that can no longer end a lease.

#include "tests/daemon/daemon.h"

#ifdef __linux__
#include <dirent.h>
#include <sys/ptrace.h>

namespace pendra::testing {
namespace {

// A datagram socket bound in the test's folder; the messages it received.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  // The next message within `wait`, or absent.
  std::optional<std::string> next(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    char text[512];
    const ssize_t n = ::recv(fd_, text, sizeof text, 0);
    if (n < 0) return std::nullopt;
    return std::string(text, static_cast<std::size_t>(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// The thread of `pid` that goes by `name`; 0 when there is none.
pid_t threadNamed(pid_t pid, const std::string& name) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  pid_t found = 0;
  while (dirent* e = ::readdir(dir)) {
    std::ifstream comm(tasks + "/" + e->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name) found = static_cast<pid_t>(std::atoi(e->d_name));
  }
  ::closedir(dir);
  return found;
}

class Notify : public DaemonTest {};

TEST_F(Notify, ReadyOnceServingThenWatchdogOnlyWhileTheWorkerMovesOn) {
  NotifySocket manager(dir_ + "/notify");
  ASSERT_TRUE(manager.bound());
  auto env = environment();
  env["NOTIFY_SOCKET"] = dir_ + "/notify";
  const pid_t pid = spawn({kDaemon}, env);
  running_.push_back(pid);

  const auto ready = manager.next(kPatience);
  ASSERT_TRUE(ready);
  EXPECT_EQ(*ready, "READY=1");
  EXPECT_TRUE(client().request(R"({"cmd":"ping"})")["ok"] == true);  // serving by then
  // At least every 5 s: every second here.
  for (int i = 0; i < 3; ++i) {
    const auto beat = manager.next(2500ms);
    ASSERT_TRUE(beat) << "beat " << i;
    EXPECT_EQ(*beat, "WATCHDOG=1");
  }

  // The worker stops where it is, the rest of the daemon runs on.
  const pid_t worker = threadNamed(pid, "fan-worker");
  ASSERT_NE(worker, 0);
  if (::ptrace(PTRACE_SEIZE, worker, nullptr, nullptr) != 0) GTEST_SKIP() << "ptrace is not permitted here";
  ASSERT_EQ(::ptrace(PTRACE_INTERRUPT, worker, nullptr, nullptr), 0);
  const auto wedged = std::chrono::steady_clock::now();
  // Beats already on their way may still come; then none, well within the
  // manager's 10 s.
  while (manager.next(4s)) {
    ASSERT_LT(std::chrono::steady_clock::now() - wedged, 6s) << "the beats go on with the worker wedged";
  }
  EXPECT_LT(std::chrono::steady_clock::now() - wedged, 10s);
  EXPECT_TRUE(client().connected());  // the loop itself still runs

  // Let go: it moves on, and so do the beats.
  int status = 0;
  ::waitpid(worker, &status, __WALL);
  ASSERT_EQ(::ptrace(PTRACE_DETACH, worker, nullptr, nullptr), 0);
  const auto again = manager.next(5s);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "WATCHDOG=1");
  EXPECT_EQ(stop(pid, SIGTERM), 0);
}

}  // namespace
}  // namespace pendra::testing
#endif
