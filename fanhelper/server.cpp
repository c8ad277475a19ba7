#include "fanhelper/server.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <utility>

#include <boost/asio.hpp>

#include "fanhelper/system.h"
#include "fanhelper/worker.h"

namespace pendra::fanhelper {

namespace asio = boost::asio;

InstanceResult takeInstanceLock(const std::string& socketPath) {
  const std::string path = socketPath + ".lock";
  const std::string where = "instance lock " + path + ": ";
  // Non-blocking: a FIFO planted there is opened without waiting for a writer.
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
    ::close(fd);
    if (error == EWOULDBLOCK) return {std::nullopt, "another daemon is serving " + socketPath};
    return {std::nullopt, where + std::strerror(error)};
  }
  return {InstanceLock{fd, path}, {}};
}

std::optional<Listener> listenUnix(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos)
    return std::nullopt;
  // A socket file left by a daemon that is gone: ours now.
  ::unlink(path.c_str());
  const int fd = openStreamSocket();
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
  while (!stopped && connections.size() < static_cast<std::size_t>(kMaxConnections)) {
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
