#include "fanhelper/server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <set>
#include <utility>

#include <boost/asio.hpp>

#include "fanhelper/system.h"
#include "fanhelper/worker.h"

namespace pendra::fanhelper {

namespace asio = boost::asio;

namespace {

// The exclusive lock of a lock file: created 0600, never followed through a
// symbolic link, never waited on as a FIFO, only a private regular file of
// this user. `busy` is the reason when a live process holds it.
InstanceResult lockFile(const std::string& label, const std::string& path,
                        const std::function<std::string(int fd)>& busy) {
  const std::string where = label + " " + path + ": ";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return {std::nullopt, where + std::strerror(errno)};
  struct stat st{};
  // Anyone else able to open it could hold it and keep every daemon out.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return {std::nullopt, where + "not a private regular file of this user (remove it)"};
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    std::string reason = error == EWOULDBLOCK ? busy(fd) : where + std::strerror(error);
    ::close(fd);
    return {std::nullopt, std::move(reason)};
  }
  return {InstanceLock{fd, path}, {}};
}

// Whether a process accepts connections at the socket `path` (or may: one
// whose backlog is full, or that cannot be asked, counts as served).
bool socketServed(const std::string& path) {
  const int fd = openStreamSocket();
  if (fd < 0) return true;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    ::close(fd);
    return true;
  }
  const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  return r == 0 || (error != ECONNREFUSED && error != ENOENT);
}

}  // namespace

InstanceResult takeInstanceLock(const std::string& socketPath) {
  return lockFile("instance lock", socketPath + ".lock", [&](int) { return "another daemon is serving " + socketPath; });
}

InstanceResult takeFansLock(const std::string& lockPath, const std::string& socketPath) {
  if (lockPath.empty()) return {InstanceLock{}, {}};
  // The folder it lives in holds what the fans are handed back from: ours
  // alone. Made where it is missing, as the saved modes' folder is.
  const auto slash = lockPath.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string dir = lockPath.substr(0, slash);
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(dir.c_str(), 0700);
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0))
      return {std::nullopt, "fans lock " + lockPath + ": its folder is not a folder of this user's that only it may write"};
  }
  auto taken = lockFile("fans lock", lockPath, [&](int fd) {
    // The holder wrote its socket there when it took the lock.
    char text[512];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string other = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string("an unknown socket");
    if (const auto lf = other.find('\n'); lf != std::string::npos) other.resize(lf);
    return "another daemon drives these fans, serving " + other;
  });
  if (taken.lock) {
    // Who holds it, for the one that comes next.
    const std::string line = socketPath + "\n";
    if (::ftruncate(taken.lock->fd, 0) != 0 ||
        ::pwrite(taken.lock->fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
      // The lock holds all the same; only the name is missing.
    }
  }
  return taken;
}

ListenResult listenUnix(const std::string& path) {
  sockaddr_un address{};
  // Bound cut short, it would be another file.
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos)
    return {std::nullopt, "socket path too long for a Unix-domain socket: " + path};
  // A folder anyone may write lets anyone swap the socket for their own.
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat folder{};
  if (::stat(dir.c_str(), &folder) != 0) return {std::nullopt, "socket folder " + dir + ": " + std::strerror(errno)};
  if ((folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) == 0)
    return {std::nullopt, "socket folder " + dir + " is writable by others without the sticky bit"};

  // Only a socket that nobody serves any more is removed; anything else at
  // the path is left alone and refused.
  struct stat there{};
  if (::lstat(path.c_str(), &there) == 0) {
    if (!S_ISSOCK(there.st_mode)) return {std::nullopt, path + " exists and is not a socket (remove it)"};
    if (socketServed(path)) return {std::nullopt, "another program is serving " + path};
    ::unlink(path.c_str());
  } else if (errno != ENOENT) {
    return {std::nullopt, path + ": " + std::strerror(errno)};
  }

  const int fd = openStreamSocket();
  if (fd < 0) return {std::nullopt, std::string("socket: ") + std::strerror(errno)};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // Made 0666 by bind itself (the peer check decides who is served): no
  // later change of mode that could follow a link swapped in meanwhile.
  const mode_t previous = ::umask(0111);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bindError = errno;
  ::umask(previous);
  struct stat made{};
  if (bound != 0 || ::listen(fd, kListenBacklog) != 0 || ::lstat(path.c_str(), &made) != 0) {
    const int error = bound != 0 ? bindError : errno;
    ::close(fd);
    return {std::nullopt, "socket " + path + ": " + std::strerror(error)};
  }
  return {Listener{fd, path, made.st_dev, made.st_ino}, {}};
}

void removeSocketFile(const Listener& listener) {
  struct stat now{};
  if (::lstat(listener.path.c_str(), &now) != 0) return;
  if (now.st_dev == listener.device && now.st_ino == listener.inode) ::unlink(listener.path.c_str());
}

bool LineFramer::feed(std::string_view bytes, std::vector<std::string>& lines) {
  if (overlong_) return false;
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf;
    // Counted before anything is kept: no line past the cap is ever held,
    // whether its line feed comes in this read or a later one.
    if (partial_.size() + take > kMaxLine) {
      overlong_ = true;
      partial_.clear();
      return false;
    }
    partial_.append(bytes.substr(0, take));
    if (lf == std::string_view::npos) break;
    bytes.remove_prefix(lf + 1);
    if (!partial_.empty() && partial_ != "\r") lines.push_back(std::move(partial_));
    partial_.clear();
  }
  return true;
}

namespace {

using Socket = asio::local::stream_protocol::socket;

class Connection;

}  // namespace

struct Server::State {
  State(asio::io_context& context, std::uint32_t allowedUid, Worker& w)
      : io(context), acceptor(context), retry(context), allowed(allowedUid), worker(w) {}

  void acceptNext();
  void acceptReady();
  void ended(const std::shared_ptr<Connection>& connection);

  asio::io_context& io;
  asio::local::stream_protocol::acceptor acceptor;
  asio::steady_timer retry;
  std::uint32_t allowed;
  Worker& worker;
  // Only ever touched on the loop's thread.
  std::set<std::shared_ptr<Connection>> connections;
  bool waiting = false;
  bool stopped = false;
};

namespace {

// One connection: one request at a time, so replies keep the requests'
// order; nothing more is read while a request waits or lines are pending.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::State& server, Socket socket) : server_(server), socket_(std::move(socket)) {}

  void start() { next(); }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void read() {
    // Waited for first, then read: right after a reply the peer has rarely
    // sent its next line yet, and a read tried at once would only fail.
    socket_.async_wait(Socket::wait_read, [self = shared_from_this()](const boost::system::error_code& error) {
      if (error) return self->end();
      boost::system::error_code readError;
      const std::size_t n = self->socket_.read_some(asio::buffer(self->chunk_), readError);
      if (readError == asio::error::would_block || readError == asio::error::try_again) return self->read();
      if (readError) return self->end();
      std::vector<std::string> lines;
      self->overlong_ = !self->framer_.feed(std::string_view(self->chunk_.data(), n), lines);
      for (auto& line : lines) self->lines_.push_back(std::move(line));
      self->next();
    });
  }

  void next() {
    if (busy_ || closed_) return;
    if (lines_.empty()) {
      // The lines before an overlong one are answered; then it ends.
      if (overlong_) return end();
      if (!server_.stopped) read();
      return;
    }
    busy_ = true;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    if (server_.stopped) return reply(kShuttingDown);
    server_.worker.submit(line, [self = shared_from_this()](const std::string& r) { self->reply(r); });
  }

  void reply(const std::string& text) {
    out_ = text;
    out_.push_back('\n');
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
      // A peer that is gone ends only this connection, at the next read.
      self->busy_ = false;
      self->next();
    });
  }

  void end() {
    if (closed_) return;
    closed_ = true;
    close();
    server_.ended(shared_from_this());
  }

  Server::State& server_;
  Socket socket_;
  std::array<char, 4096> chunk_{};
  LineFramer framer_;
  std::deque<std::string> lines_;
  std::string out_;
  bool busy_ = false;
  bool overlong_ = false;
  bool closed_ = false;
};

}  // namespace

void Server::State::acceptNext() {
  if (stopped || waiting || connections.size() >= static_cast<std::size_t>(kMaxConnections)) return;
  waiting = true;
  acceptor.async_wait(asio::socket_base::wait_read, [this](const boost::system::error_code& error) {
    waiting = false;
    if (!error && !stopped) acceptReady();
  });
}

void Server::State::acceptReady() {
  // A bounded number per turn of the loop, so that a flood of peers, refused
  // or not, never keeps the loop from its timers, signals and replies.
  for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
    if (stopped || connections.size() >= static_cast<std::size_t>(kMaxConnections)) break;
    const int fd = acceptConnection(acceptor.native_handle());
    if (fd < 0) {
      // Out of descriptors or memory: give the connections time to end
      // instead of spinning on the same failure.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        retry.expires_after(std::chrono::milliseconds(100));
        retry.async_wait([this](const boost::system::error_code& error) {
          if (!error) acceptNext();
        });
        return;
      }
      break;  // nothing waiting (or a connection that gave up): wait again
    }
    const auto uid = peerUid(fd);
    if (!uid || (*uid != 0 && *uid != allowed)) {
      ::close(fd);
      continue;
    }
    Socket socket(io);
    boost::system::error_code error;
    socket.assign(asio::local::stream_protocol(), fd, error);
    if (!error) socket.non_blocking(true, error);
    if (error) {
      ::close(fd);
      continue;
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.insert(connection);
    connection->start();
  }
  acceptNext();
}

void Server::State::ended(const std::shared_ptr<Connection>& connection) {
  connections.erase(connection);
  acceptNext();
}

Server::Server(asio::io_context& io, const Listener& listener, std::uint32_t allowed, Worker& worker)
    : state_(std::make_shared<State>(io, allowed, worker)) {
  state_->acceptor.assign(asio::local::stream_protocol(), listener.fd);
  state_->acceptor.non_blocking(true);
}

Server::~Server() { closeAll(); }

void Server::start() { state_->acceptNext(); }

void Server::stop() {
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->retry.cancel();
}

void Server::closeAll() {
  const auto connections = state_->connections;
  for (const auto& connection : connections) connection->close();
}

}  // namespace pendra::fanhelper
