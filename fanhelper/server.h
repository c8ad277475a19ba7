#pragma once
// The daemon's socket: the instance lock, the listening socket, and the one
// I/O loop that serves every connection (accept, the peer check, line
// framing, one reply line per request line), handing each request to the
// serial worker.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace pendra::fanhelper {

class Worker;

// A line longer than this (without its line feed) ends its connection,
// however its bytes arrive.
inline constexpr std::size_t kMaxLine = 65536;
// Connections served at once; a further one waits in the listen backlog.
inline constexpr int kMaxConnections = 64;
inline constexpr int kListenBacklog = 16;
// Connections taken from the backlog in one turn of the loop, refused or not.
inline constexpr int kAcceptsPerTurn = 16;

// The lock that makes one daemon per socket: "<socket>.lock", held for the
// daemon's life.
struct InstanceLock {
  int fd = -1;
  std::string path;
};

// Takes the instance lock beside `socketPath`: created 0600, never followed
// through a symbolic link, only a regular file of this user. The reason, in
// one line, when it cannot be had: another daemon holds it (one that is
// alive), or the lock file is unsafe or cannot be made.
struct InstanceResult {
  std::optional<InstanceLock> lock;
  std::string error;
};
InstanceResult takeInstanceLock(const std::string& socketPath);

// The lock that makes one daemon per set of fans, at `lockPath` (beside the
// state the fans are handed back from; empty: the fans keep none, and the
// lock is had at once). The holder's socket is written in it, so that a
// second daemon's one line names it. The same checks as the instance lock,
// and its folder must be this user's and writable by nobody else.
InstanceResult takeFansLock(const std::string& lockPath, const std::string& socketPath);

// The bound socket and the file it made, so that shutdown removes the file
// only while it is still ours.
struct Listener {
  int fd = -1;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

// Binds and listens at `path`, the socket made 0666 at bind (the peer check
// decides who is served). Only a socket that nobody serves any more is
// removed first; anything else there, a folder that others may write
// without the sticky bit, or a path that does not fit a Unix-domain address
// is refused. The reason in one line when it fails.
struct ListenResult {
  std::optional<Listener> listener;
  std::string error;
};
ListenResult listenUnix(const std::string& path);

// Unlinks the socket file unless another daemon has replaced it since.
void removeSocketFile(const Listener& listener);

// Splits a connection's bytes into request lines. A line that grows past
// kMaxLine, line feed or not, makes the connection overlong for good.
class LineFramer {
 public:
  // Takes the bytes of one read; the complete lines go to `lines`, without
  // their line feed. Blank lines ("" and "\r") are left out. False once the
  // connection is overlong.
  bool feed(std::string_view bytes, std::vector<std::string>& lines);

 private:
  std::string partial_;
  bool overlong_ = false;
};

// Serves connections on `listener` from the loop `io`, each request answered
// through `worker`; peers other than the superuser and `allowed` are closed
// without a reply. `stop` (on the loop's thread) ends accepting and reading;
// `closeAll` closes every connection.
class Server {
 public:
  Server(boost::asio::io_context& io, const Listener& listener, std::uint32_t allowed, Worker& worker);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void start();
  void stop();
  void closeAll();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace pendra::fanhelper
