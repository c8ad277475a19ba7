// Linux: flags at creation and acceptance, and the kernel's own record of the peer.

#include <stddef.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "fanhelper/system.h"

namespace pendra::fanhelper {

int openStreamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// Writes carry MSG_NOSIGNAL (the I/O library adds it to every send here),
// so nothing is set on the socket itself.
int acceptConnection(int listenFd) { return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC); }

std::optional<std::uint32_t> peerUid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return static_cast<std::uint32_t>(peer.uid);
}

// The notification protocol is one datagram of "NAME=value" lines on a
// Unix socket (sd_notify(3) calls it stable); written here rather than
// linking libsystemd into the daemon's server for it.
bool notifyServiceManager(const std::string& address, std::string_view state) {
  sockaddr_un to{};
  if (address.size() < 2 || address.size() >= sizeof to.sun_path || (address[0] != '/' && address[0] != '@'))
    return false;
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, address.data(), address.size());
  if (address[0] == '@') to.sun_path[0] = '\0';  // an abstract name
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const ssize_t n = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), length);
  ::close(fd);
  return n == static_cast<ssize_t>(state.size());
}

void nameThisThread(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

}  // namespace pendra::fanhelper
