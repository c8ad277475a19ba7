#pragma once
// The built daemon run as its own process on a simulated machine, with its
// socket, SMC write trace and state file in a temporary folder, and a client
// that speaks to it over the socket.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/system.h"

namespace pendra::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline const std::string kDaemon = PENDRA_BINARY_DIR "/pendra-fan-helper";
inline const std::string kSensors = PENDRA_BINARY_DIR "/pendra-sensors";
inline const std::string kMachine = PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";
// Generous: the sanitizer builds are several times slower.
inline constexpr auto kPatience = 10s;

// A connected client; closes its end when it goes.
class Client {
 public:
  explicit Client(int fd = -1) : fd_(fd) {}
  Client(Client&& o) noexcept : fd_(o.fd_), buffered_(std::move(o.buffered_)) { o.fd_ = -1; }
  Client& operator=(Client&& o) noexcept {
    std::swap(fd_, o.fd_);
    std::swap(buffered_, o.buffered_);
    return *this;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool connected() const { return fd_ >= 0; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = sendNoSignal(fd_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // The next reply line without its line feed; absent when none comes in
  // time or the daemon closed the connection.
  std::optional<std::string> line(std::chrono::milliseconds wait = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const auto lf = buffered_.find('\n'); lf != std::string::npos) {
        std::string l = buffered_.substr(0, lf);
        buffered_.erase(0, lf + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || readSome(left) != Read::data) return std::nullopt;
    }
  }
  // Whether the daemon closed the connection with nothing more to say.
  bool closedWithoutReply(std::chrono::milliseconds wait = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (buffered_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const Read r = readSome(left);
      if (r != Read::data) return r == Read::closed;
    }
    return false;
  }
  json request(const std::string& line) {
    send(line + "\n");
    const auto reply = this->line();
    EXPECT_TRUE(reply) << "no reply to " << line;
    return reply ? json::parse(*reply, nullptr, false) : json();
  }

 private:
  enum class Read { data, closed, timeout };
  Read readSome(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return Read::timeout;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return Read::closed;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return Read::data;
  }

  int fd_;
  std::string buffered_;
};

inline int connectTo(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = streamSocket(AF_UNIX);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Runs a program with extra environment; the child's id.
// With `fdLimit`, the child may hold at most that many descriptors.
inline pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                   int stdoutFd = -1, rlim_t fdLimit = 0, int stderrFd = -1) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    const rlimit noCore{0, 0};  // a daemon ended by SIGSEGV or SIGABRT leaves no core behind
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (fdLimit > 0) {
      const rlimit limit{fdLimit, fdLimit};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (stdoutFd >= 0) ::dup2(stdoutFd, 1);
    if (stderrFd >= 0) ::dup2(stderrFd, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

// The exit status of a child, or -1 when it has not ended in time (or was
// ended by a signal: 128 + the signal).
inline int waitExit(pid_t pid, std::chrono::milliseconds wait = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
}

// Key and bytes of every SMC write that took, in order.
inline std::vector<std::pair<std::string, std::string>> traceWrites(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> writes;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) {
    const json j = json::parse(l, nullptr, false);
    if (j.is_object()) writes.emplace_back(j.value("key", ""), j.value("bytes", ""));
  }
  return writes;
}

class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/pendra-fan-daemon-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    socket_ = dir_ + "/fan.sock";
    trace_ = dir_ + "/trace";
    state_ = dir_ + "/smc-state";
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  std::map<std::string, std::string> environment(bool shared = false) const {
    std::map<std::string, std::string> env{
        {"PENDRA_MACHINE", machine_}, {"PENDRA_FAN_SOCKET", socket_}, {"PENDRA_SMC_TRACE", trace_}};
    if (shared) env["PENDRA_SMC_STATE"] = state_;
    return env;
  }
  // Starts the daemon and waits until it answers on its socket.
  // A daemon already answering there must have been replaced by the new
  // one: its socket file, held by it, keeps its inode number unique. (A file
  // left by a killed daemon holds nothing, and its number may come back.)
  pid_t start(std::vector<std::string> args = {}, bool shared = false, rlim_t fdLimit = 0) {
    const auto inode = [&]() -> ino_t {
      struct stat st{};
      return ::lstat(socket_.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t before = Client(connectTo(socket_)).connected() ? inode() : 0;
    args.insert(args.begin(), kDaemon);
    const pid_t pid = spawn(args, environment(shared), -1, fdLimit);
    running_.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (inode() == before) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      Client c(connectTo(socket_));
      if (c.connected() && c.request(R"({"cmd":"ping"})").is_object()) return pid;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the daemon never answered on " << socket_;
    return pid;
  }
  // Signals it and returns its exit status.
  int stop(pid_t pid, int signal) {
    ::kill(pid, signal);
    const int status = waitExit(pid);
    if (status >= 0) std::erase(running_, pid);
    return status;
  }
  Client client() { return Client(connectTo(socket_)); }

  std::string dir_, socket_, trace_, state_;
  std::string machine_ = kMachine;
  std::vector<pid_t> running_;
};

}  // namespace pendra::testing
