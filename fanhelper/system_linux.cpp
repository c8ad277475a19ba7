// Linux: flags at creation and acceptance, and the kernel's own record of the peer.

#include <sys/socket.h>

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

}  // namespace pendra::fanhelper
