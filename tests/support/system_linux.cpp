/*
 * Answers for Linux what the tests ask of their system. Descriptors get close-on-exec in the call
 * that creates them, leaving no gap in which a child could inherit one. The ready set is an epoll
 * instance that hands back each descriptor's tag, and process figures are parsed from text under
 * /proc.
 */
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/support/system.h"

namespace pendra::testing {

int pipeCloexec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

int streamSocket(int family) { return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0); }

ssize_t sendNoSignal(int fd, const void* bytes, std::size_t size, int flags) {
  return ::send(fd, bytes, size, flags | MSG_NOSIGNAL);
}

int readySetOpen() { return ::epoll_create1(EPOLL_CLOEXEC); }

bool readySetAdd(int set, int fd, std::uint64_t tag) {
  epoll_event e{};
  // EPOLLRDHUP also wakes the wait when the peer shuts down its sending side.
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.u64 = tag;
  return ::epoll_ctl(set, EPOLL_CTL_ADD, fd, &e) == 0;
}

void readySetRemove(int set, int fd) { ::epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr); }

int readySetWait(int set, std::uint64_t* tags, int max, int timeoutMs) {
  // A larger `max` still yields at most 256 per call; on -1 the loop below does not run.
  epoll_event events[256];
  const int n = ::epoll_wait(set, events, max < 256 ? max : 256, timeoutMs);
  for (int i = 0; i < n; ++i) tags[i] = events[i].data.u64;
  return n;
}

std::optional<double> processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto end = text.rfind(')');
  // substr throws when its start lies past the end, so a cut-off line is turned away first.
  if (end == std::string::npos || end + 2 > text.size()) return std::nullopt;
  // After the command (which ends at the last parenthesis): fields 3 on;
  // 14 and 15 are the user and system ticks.
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  int read = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i != 14 && i != 15) continue;
    char* rest = nullptr;
    const double value = std::strtod(field.c_str(), &rest);
    if (rest == field.c_str() || *rest != '\0') return std::nullopt;
    ticks += value;
    ++read;
  }
  if (read != 2) return std::nullopt;
  // With 100 ticks a second, 250 ticks are 2.5 seconds.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<long> processResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // atol skips the padding and stops before the unit, so "VmRSS:  5120 kB" gives 5120.
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  return std::nullopt;
}

}  // namespace pendra::testing
