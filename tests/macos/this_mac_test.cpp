// The Mac the tests run on, read by the collector program and by the
// backend: figures checked against the system's own, and the fan daemon run
// against the real SMC for its status only (it writes nothing unless asked
// for manual control, which this test never asks). Elsewhere it is skipped.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#if defined(__APPLE__)
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/sysctl.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "collector/snapshot.h"
#include "platform/platform.h"
#include "tests/support/tempfolder.h"

// The system headers on macOS do not declare this variable for a program, so it is declared here
// for the spawn below.
extern char** environ;
#endif

namespace pendra {
namespace {

#if defined(__APPLE__)

using json = nlohmann::json;

// The command goes through the shell and only its standard output is returned. The exit status is
// dropped, so callers recognise a failure by empty output.
std::string run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// T must have the width the kernel uses for the name: int for hw.logicalcpu, 64 bits for
// hw.memsize. The call's result is ignored, so an unknown name leaves the zero value.
template <typename T>
T named(const char* name) {
  T v{};
  std::size_t size = sizeof v;
  ::sysctlbyname(name, &v, &size, nullptr, 0);
  return v;
}

// The interface of the default route, as the routing table tells it.
std::string defaultRouteInterface() {
  const std::string out = run("/sbin/route -n get default 2>/dev/null");
  // The label is 11 characters long with its space. With the label at 2 and the line break at 16,
  // the name starts at 13 and has 16 - 2 - 11 = 3 characters, as in "en0". Without a line break
  // substr stops at the end of the text.
  const auto at = out.find("interface: ");
  if (at == std::string::npos) return {};
  const auto end = out.find('\n', at);
  return out.substr(at + 11, end - at - 11);
}

TEST(ThisMac, TwoSnapshotsAgreeWithTheSystem) {
  platform::Platform p = platform::nativePlatform();
  collector::SampleState state;
  collector::snapshot(p, state);
  // The native platform runs on real time, so the two samples need a real interval between them.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto s = collector::snapshot(p, state);

  EXPECT_EQ(s.cpu.cores.size(), static_cast<std::size_t>(named<int>("hw.logicalcpu")));
  EXPECT_EQ(s.memory.totalBytes, named<std::uint64_t>("hw.memsize"));
  EXPECT_GT(s.memory.usedBytes, 0u);
  EXPECT_TRUE(s.host.os.starts_with("macOS ")) << s.host.os;

  struct statfs fs {};
  ASSERT_EQ(::statfs("/", &fs), 0);
  ASSERT_TRUE(s.disk.totalBytes);
  // Both factors are made double before multiplying. The result may differ by one percent, which
  // is 5 GB on a 500 GB volume.
  const double total = static_cast<double>(fs.f_blocks) * static_cast<double>(fs.f_bsize);
  EXPECT_LE(std::fabs(static_cast<double>(*s.disk.totalBytes) - total), total * 0.01);

  // A Mac that is offline has no default route and skips these two checks.
  if (const std::string iface = defaultRouteInterface(); !iface.empty()) {
    EXPECT_EQ(s.network.iface, iface);
    EXPECT_NE(s.network.ip, "");
  }

  // Awake time since the start: never more than the wall time since it.
  const auto boot = named<timeval>("kern.boottime");
  timeval now{};
  ::gettimeofday(&now, nullptr);
  // Only whole seconds are subtracted, which can be off by just under a second. The two seconds
  // allowed below cover that and the time since the snapshot.
  const double sinceBoot = static_cast<double>(now.tv_sec - boot.tv_sec);
  EXPECT_GT(s.host.uptimeSec, 0);
  EXPECT_LE(s.host.uptimeSec, sinceBoot + 2);
}

TEST(ThisMac, TheCollectorProgramWritesOneLine) {
  const std::string line = run(std::string("env -u PENDRA_MACHINE ") + PENDRA_BINARY_DIR + "/pendra-sensors");
  ASSERT_FALSE(line.empty());
  // parse accepts one JSON value with white space around it and throws on anything more, so a
  // second record in the output would fail the test.
  const auto s = json::parse(line);
  EXPECT_EQ(s["cpu"]["cores"].size(), static_cast<std::size_t>(named<int>("hw.logicalcpu")));
  EXPECT_EQ(s["memory"]["totalBytes"].get<std::uint64_t>(), named<std::uint64_t>("hw.memsize"));
}

TEST(ThisMac, TheDaemonReportsTheRealFansReadOnly) {
  const testing::TempFolder dir;
  const std::string socket = dir.file("fan.sock");
  const std::string uid = std::to_string(::getuid());
  const std::string socketVar = "PENDRA_FAN_SOCKET=" + socket;
  std::vector<char*> env;
  // The environment is passed on without PENDRA_MACHINE; the name and its equals sign are 15
  // characters. The vector holds only pointers, so environ's strings and socketVar have to stay
  // alive until the spawn.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, 15) != "PENDRA_MACHINE=") env.push_back(*e);
  env.push_back(const_cast<char*>(socketVar.c_str()));
  // posix_spawn finds the end of the list by this null pointer.
  env.push_back(nullptr);
  const std::string program = PENDRA_BINARY_DIR "/pendra-fan-helper";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--uid"), const_cast<char*>(uid.c_str()),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, env.data()), 0);

  int fd = -1;
  // The daemon needs a moment before it listens, so connecting is tried up to 100 times, 50 ms
  // apart, about five seconds in all. Each try takes a new socket, since one whose connect failed
  // cannot be relied on for another.
  for (int i = 0; i < 100 && fd < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    socket.copy(a.sun_path, sizeof a.sun_path - 1);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) fd = s;
    else ::close(s);
  }
  ASSERT_GE(fd, 0) << "the daemon did not listen";
  // With this set, writing to a connection the daemon has closed fails with EPIPE instead of
  // ending the test program with a signal.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  // A request is one JSON object ended by a line break. The reply is read byte by byte up to its
  // own line break, or to 65536 bytes if none comes.
  const std::string request = "{\"cmd\":\"status\"}\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string reply;
  char c = 0;
  while (reply.size() < 65536 && ::read(fd, &c, 1) == 1 && c != '\n') reply.push_back(c);
  ::close(fd);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);

  // Parsed only once the daemon has been stopped and reaped, because a malformed reply throws and
  // would skip that.
  const auto r = json::parse(reply);
  // An unhandled SIGTERM would make WIFEXITED false, so this also requires the daemon to catch the
  // signal and leave with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(r["ok"], true) << reply;
  EXPECT_EQ(r["manual"], false) << reply;
  // A Mac without fans (a MacBook Air) lists none; the others list each with its range.
  for (const auto& fan : r["fans"]) {
    EXPECT_GT(fan["maxRpm"].get<double>(), 0) << reply;
    EXPECT_GE(fan["rpm"].get<double>(), 0) << reply;
  }
}

#else

// Gives the program a test to report as skipped on other systems.
TEST(ThisMac, Skipped) { GTEST_SKIP() << "runs on a Mac only: the native backend here is not the macOS one"; }

#endif

}  // namespace
}  // namespace pendra
