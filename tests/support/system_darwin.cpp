#include <fcntl.h>
#include <libproc.h>
#include <mach/mach_time.h>
#include <sys/event.h>
#include <sys/proc_info.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/system.h"

namespace pendra::testing {

namespace {

bool closeOnExec(int fd) { return ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0; }

bool noSigpipe(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
}

std::optional<proc_taskinfo> taskInfo(pid_t pid) {
  proc_taskinfo info{};
  if (::proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof info) != static_cast<int>(sizeof info))
    return std::nullopt;
  return info;
}

}  // namespace

// macOS has neither pipe2 nor SOCK_CLOEXEC: the flag is set right after,
// which is enough for tests that start their children from one thread.
int pipeCloexec(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  if (closeOnExec(fds[0]) && closeOnExec(fds[1])) return 0;
  ::close(fds[0]);
  ::close(fds[1]);
  return -1;
}

int streamSocket(int family) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!closeOnExec(fd) || !noSigpipe(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// No MSG_NOSIGNAL here: the socket option instead, set again for a socket
// made or accepted elsewhere.
ssize_t sendNoSignal(int fd, const void* bytes, std::size_t size, int flags) {
  noSigpipe(fd);
  return ::send(fd, bytes, size, flags);
}

int readySetOpen() {
  const int set = ::kqueue();
  if (set >= 0 && !closeOnExec(set)) {
    ::close(set);
    return -1;
  }
  return set;
}

bool readySetAdd(int set, int fd, std::uint64_t tag) {
  struct kevent change{};
  EV_SET(&change, static_cast<uintptr_t>(fd), EVFILT_READ, EV_ADD, 0, 0, reinterpret_cast<void*>(tag));
  return ::kevent(set, &change, 1, nullptr, 0, nullptr) == 0;
}

void readySetRemove(int set, int fd) {
  struct kevent change{};
  EV_SET(&change, static_cast<uintptr_t>(fd), EVFILT_READ, EV_DELETE, 0, 0, nullptr);
  ::kevent(set, &change, 1, nullptr, 0, nullptr);
}

int readySetWait(int set, std::uint64_t* tags, int max, int timeoutMs) {
  struct kevent events[256];
  const timespec wait{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1000000L};
  const int n = ::kevent(set, nullptr, 0, events, max < 256 ? max : 256, timeoutMs < 0 ? nullptr : &wait);
  for (int i = 0; i < n; ++i) tags[i] = reinterpret_cast<std::uint64_t>(events[i].udata);
  return n;
}

std::optional<double> processCpuSeconds(pid_t pid) {
  const auto info = taskInfo(pid);
  if (!info) return std::nullopt;
  // In the Mach clock's units, which on Apple silicon are not nanoseconds.
  mach_timebase_info_data_t base{};
  if (::mach_timebase_info(&base) != KERN_SUCCESS || base.denom == 0) return std::nullopt;
  const double units = static_cast<double>(info->pti_total_user + info->pti_total_system);
  return units * base.numer / base.denom / 1e9;
}

std::optional<long> processResidentKiB(pid_t pid) {
  const auto info = taskInfo(pid);
  if (!info) return std::nullopt;
  return static_cast<long>(info->pti_resident_size / 1024);
}

}  // namespace pendra::testing
