// macOS (and the BSDs): flags set after creation and acceptance, and the
// peer from getpeereid.

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fanhelper/system.h"

namespace pendra::fanhelper {
namespace {

// The daemon starts no program, so the moment before close-on-exec is set
// cannot leak the descriptor into one.
int closedOnExec(int fd) {
  if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

int openStreamSocket() { return closedOnExec(::socket(AF_UNIX, SOCK_STREAM, 0)); }

int acceptConnection(int listenFd) {
  const int fd = closedOnExec(::accept(listenFd, nullptr, nullptr));
  if (fd < 0) return -1;
  // Sends here have no MSG_NOSIGNAL; the socket itself is told instead.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<std::uint32_t> peerUid(int fd) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return std::nullopt;
  return static_cast<std::uint32_t>(uid);
}

// launchd has no notification socket: it restarts the daemon when it ends,
// never when it hangs.
bool notifyServiceManager(const std::string& address, std::string_view state) {
  (void)address;
  (void)state;
  return false;
}

void nameThisThread(const char* name) { ::pthread_setname_np(name); }

}  // namespace pendra::fanhelper
