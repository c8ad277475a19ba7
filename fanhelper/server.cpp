#include "fanhelper/server.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>

#include "fanhelper/dispatch.h"

namespace pendra::fanhelper {

std::optional<Listener> listenUnix(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos)
    return std::nullopt;
  // A socket file left by an earlier run, or a running one, goes first.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  struct stat made{};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kListenBacklog) != 0 || ::lstat(path.c_str(), &made) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  ::chmod(path.c_str(), 0666);
  return Listener{fd, path, made.st_dev, made.st_ino};
}

void removeSocketFile(const Listener& listener) {
  struct stat now{};
  if (::lstat(listener.path.c_str(), &now) != 0) return;
  if (now.st_dev == listener.device && now.st_ino == listener.inode) ::unlink(listener.path.c_str());
}

std::optional<std::uint32_t> peerUid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
  return static_cast<std::uint32_t>(peer.uid);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void handleClient(int fd, std::uint32_t allowed, const LineHandler& handle) {
  const auto uid = peerUid(fd);
  if (!uid || (*uid != 0 && *uid != allowed)) {
    ::close(fd);
    return;
  }
  char chunk[4096] = {};
  std::string pending;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t lf; (lf = pending.find('\n', start)) != std::string::npos; start = lf + 1) {
      if (lf == start) continue;  // empty lines get no reply
      std::string reply = handle(std::string_view(pending).substr(start, lf - start));
      reply.push_back('\n');
      // A peer that is gone ends only this connection, at the next read.
      writeAll(fd, reply);
    }
    pending.erase(0, start);
    if (pending.size() > kMaxPendingLine) break;
  }
  ::close(fd);
}

void acceptLoop(int listenFd, std::uint32_t allowed, LineHandler handle) {
  // Never destroyed: connection threads may still hold it when the process ends.
  auto* slots = new std::counting_semaphore<kMaxConnections>(kMaxConnections);
  auto* handler = new LineHandler(std::move(handle));
  for (;;) {
    slots->acquire();
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      slots->release();
      // Out of descriptors or memory: give the connections time to end
      // instead of spinning on the same failure.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const bool started = runDetached([fd, allowed, slots, handler] {
      handleClient(fd, allowed, *handler);
      slots->release();
    });
    if (!started) {
      ::close(fd);
      slots->release();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

}  // namespace pendra::fanhelper
