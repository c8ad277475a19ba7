#pragma once
// The listening socket, the accept loop and the per-connection loop: line
// framing, the peer check and one reply line per request line.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pendra::fanhelper {

// One request line (without its line feed) to its reply (without one).
using LineHandler = std::function<std::string(std::string_view line)>;

// A pending line longer than this without a line feed ends its connection.
inline constexpr std::size_t kMaxPendingLine = 65536;
// Connections served at once; a further one waits in the listen backlog.
inline constexpr int kMaxConnections = 64;
inline constexpr int kListenBacklog = 16;

// The bound socket and the file it made, so that shutdown removes the file
// only while it is still ours.
struct Listener {
  int fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Removes any file at `path`, then binds and listens there, mode 0666 (the
// peer check decides who is served). Absent on any failure, and for a path
// that does not fit a Unix-domain address: bound cut short it would be
// another file.
std::optional<Listener> listenUnix(const std::string& path);

// Unlinks the socket file unless another daemon has replaced it since.
void removeSocketFile(const Listener& listener);

// The effective user id of a connected peer; absent when unknown.
std::optional<std::uint32_t> peerUid(int fd);

// Writes all of `bytes`, across calls if needed; false once the peer is gone.
// Never raises the broken-pipe signal.
bool writeAll(int fd, std::string_view bytes);

// Serves one connection until the peer closes it, then closes it. A peer
// other than the superuser and `allowed` is closed without a reply.
void handleClient(int fd, std::uint32_t allowed, const LineHandler& handle);

// Accepts for ever, each connection served on its own thread, at most
// kMaxConnections at once.
[[noreturn]] void acceptLoop(int listenFd, std::uint32_t allowed, LineHandler handle);

}  // namespace pendra::fanhelper
