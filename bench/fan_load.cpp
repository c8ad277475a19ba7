// Load on the fan daemon: starts it on a simulated machine with its socket in
// a temporary folder, then in each round every client sends its "status"
// requests one after the other (the next once the last is answered) and
// checks every reply. Prints the answered requests per second, latency
// percentiles and the daemon's resident memory after each round, then the
// medians over the rounds.
//
//   pendra_fan_load [--daemon P] [--machine F] [--rounds N] [--clients N] [--requests N]
//                   [--read-cost SECONDS] [--shutdown-check] [--flood N]
//
// --read-cost gives one status read of the machine that cost, through the
// simulated SMC's exchange delay (the cost divided over the exchanges one
// status makes, counted here). --shutdown-check instead measures how long
// SIGTERM takes while every client loops "manual" on a machine whose fans
// never unlock, and whether the fans end automatic.
//
// Each status round is followed by the same load on a plain event loop in
// this process that answers every line with a fixed status reply: the
// daemon's rate as a share of that one, measured on the same machine in
// the same run.
//
// --flood N (as root) instead holds the fans manual while N processes of the
// user nobody connect and close in a loop, and measures the p99 of a root
// client's ping (a new connection each), the lease's end after the last
// request (from the SMC trace) and SIGTERM to exit.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fanhelper/controller.h"
#include "platform/sim/machine.h"
#include "tests/support/system.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

int connectTo(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = pendra::testing::streamSocket(AF_UNIX);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

long rssKiB(pid_t pid) { return pendra::testing::processResidentKiB(pid).value_or(-1); }

// Takes its vector by value, so sorting leaves the caller's order alone. An even count yields the
// upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Counts the exchanges that pass through to the device.
class Counting final : public pendra::platform::SMCTransport {
 public:
  explicit Counting(std::shared_ptr<pendra::platform::SMCTransport> d) : device(std::move(d)) {}
  std::optional<std::uint32_t> openService(std::string_view name) override { return device->openService(name); }
  int callStructMethod(std::uint32_t c, std::uint32_t s, const pendra::platform::SMCBlock& in,
                       pendra::platform::SMCBlock& out) override {
    // Counted before the call, so an exchange that fails counts too; opening and closing do not.
    ++exchanges;
    return device->callStructMethod(c, s, in, out);
  }
  void close(std::uint32_t c) override { device->close(c); }
  std::shared_ptr<pendra::platform::SMCTransport> device;
  long exchanges = 0;
};

// The SMC exchanges that one status reply makes on the machine.
long exchangesPerStatus(const std::string& machine) {
  auto loaded = pendra::platform::sim::loadMachineFile(machine, std::make_shared<pendra::platform::SystemClock>());
  if (!loaded.platform) return 0;
  auto counting = std::make_shared<Counting>(loaded.platform->smc);
  // The wrapper has to be in place before the platform is moved into the controller. The local
  // pointer shares ownership, so the count can still be read afterwards.
  loaded.platform->smc = counting;
  pendra::fanhelper::Controller controller(std::move(*loaded.platform),
                                           std::make_shared<pendra::platform::MonotonicClock>(),
                                           pendra::fanhelper::threadPause());
  controller.statusReply();  // the first opens the connection
  counting->exchanges = 0;
  controller.statusReply();
  return counting->exchanges;
}

// One client's requests, driven from a thread that serves several clients.
struct Client {
  int fd = -1;
  int sent = 0;
  Clock::time_point t0;
  // Bytes received that do not yet end in a line feed; a reply may arrive over several reads.
  std::string pending;
  std::vector<double> latencies;  // seconds, one per answered request
  int wrong = 0;                  // replies that were not the reply expected
  bool done = false;
};

// Shared by reference among all threads of a run. Only the answered counter is written while they
// run, which is why it alone is atomic.
struct Load {
  std::string socket;
  std::string request;       // the line each client sends, with its line feed
  int requests = 0;          // per client; 0: until the daemon goes
  std::string expect;        // text every reply holds
  std::atomic<long> answered{0};
};

bool sendRequest(Client& c, const Load& load) {
  c.t0 = Clock::now();
  ++c.sent;
  return pendra::testing::sendNoSignal(c.fd, load.request.data(), load.request.size()) ==
         static_cast<ssize_t>(load.request.size());
}

// Serves `clients` over one set of descriptors until every one has had its answers.
void drive(std::vector<Client>& clients, Load& load) {
  const int ep = pendra::testing::readySetOpen();
  std::size_t open = 0;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    Client& c = clients[i];
    c.fd = connectTo(load.socket);
    if (c.fd < 0 || !sendRequest(c, load)) {
      c.done = true;
      continue;
    }
    pendra::testing::readySetAdd(ep, c.fd, i);
    ++open;
  }
  char chunk[4096];
  std::uint64_t ready[64];
  while (open > 0) {
    const int n = pendra::testing::readySetWait(ep, ready, 64, 5000);
    if (n <= 0) break;
    for (int k = 0; k < n; ++k) {
      Client& c = clients[ready[k]];
      const ssize_t got = ::read(c.fd, chunk, sizeof chunk);
      bool end = got <= 0;
      if (!end) c.pending.append(chunk, static_cast<std::size_t>(got));
      for (std::size_t lf; !end && (lf = c.pending.find('\n')) != std::string::npos;) {
        c.latencies.push_back(std::chrono::duration<double>(Clock::now() - c.t0).count());
        load.answered.fetch_add(1, std::memory_order_relaxed);
        if (c.pending.compare(0, lf, load.expect) != 0 && c.pending.substr(0, lf).find(load.expect) == std::string::npos)
          ++c.wrong;
        c.pending.erase(0, lf + 1);
        // Nothing unasked may follow.
        if (!c.pending.empty()) ++c.wrong;
        if (load.requests > 0 && c.sent >= load.requests) end = true;
        else if (!sendRequest(c, load)) end = true;
      }
      if (end) {
        pendra::testing::readySetRemove(ep, c.fd);
        ::close(c.fd);
        c.done = true;
        --open;
      }
    }
  }
  ::close(ep);
}

// Runs `count` clients over a few threads; their results.
std::vector<Client> runClients(Load& load, int count) {
  std::vector<Client> clients(static_cast<std::size_t>(count));
  // 64 clients get 4 threads and 2 clients get 2; the lower bound keeps one thread even for a
  // count of 0.
  const int threads = std::max(1, std::min(count, 4));
  std::vector<std::vector<Client>> parts(static_cast<std::size_t>(threads));
  // Clients are dealt out in turn, so 10 of them make parts of 3, 3, 2 and 2. All parts are filled
  // before any thread starts, because the threads hold references into them.
  for (int i = 0; i < count; ++i) parts[static_cast<std::size_t>(i % threads)].emplace_back();
  std::vector<std::thread> running;
  for (auto& part : parts) running.emplace_back([&part, &load] { drive(part, load); });
  for (auto& t : running) t.join();
  std::vector<Client> all;
  for (auto& part : parts)
    for (auto& c : part) all.push_back(std::move(c));
  return all;
}

// A plain event loop (epoll on Linux, kqueue on macOS) answering every line
// on `socket` with `reply`, on a thread of its own until `stop`; what a
// server can do at best here.
class FixedReplyServer {
 public:
  FixedReplyServer(const std::string& socket, std::string reply) : reply_(std::move(reply)) {
    listen_ = pendra::testing::streamSocket(AF_UNIX);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    ::unlink(socket.c_str());
    if (listen_ < 0 || !nonBlocking(listen_) || ::bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 128) != 0)
      return;
    thread_ = std::thread([this] { run(); });
  }
  ~FixedReplyServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }

 private:
  static bool nonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
  }

  void run() {
    const int set = pendra::testing::readySetOpen();
    pendra::testing::readySetAdd(set, listen_, static_cast<std::uint64_t>(listen_));
    std::map<int, std::string> pending;
    char chunk[4096];
    std::uint64_t ready[64];
    while (!stop_) {
      const int n = pendra::testing::readySetWait(set, ready, 64, 100);
      for (int k = 0; k < n; ++k) {
        const int fd = static_cast<int>(ready[k]);
        if (fd == listen_) {
          for (int c; (c = ::accept(listen_, nullptr, nullptr)) >= 0;) {
            if (!nonBlocking(c) || !pendra::testing::readySetAdd(set, c, static_cast<std::uint64_t>(c))) ::close(c);
          }
          continue;
        }
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
          if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
          pendra::testing::readySetRemove(set, fd);
          ::close(fd);
          pending.erase(fd);
          continue;
        }
        std::string& p = pending[fd];
        p.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t lf; (lf = p.find('\n')) != std::string::npos;) {
          p.erase(0, lf + 1);
          (void)!pendra::testing::sendNoSignal(fd, reply_.data(), reply_.size());
        }
      }
    }
    for (const auto& [fd, p] : pending) ::close(fd);
    ::close(set);
  }

  int listen_ = -1;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A plain handle with no destructor: whoever starts a daemon must pass it to stopDaemon, or the
// process outlives the round.
struct Daemon {
  pid_t pid = -1;
  std::string socket;
};

Daemon startDaemon(const std::string& daemon, const std::string& machine, const std::string& dir,
                   const std::string& trace = {}) {
  Daemon d{-1, dir + "/fan.sock"};
  const std::string uid = std::to_string(::geteuid());
  // The environment is set in the child only, so the load program's own stays unchanged. If the
  // exec fails, the child leaves through _exit with 127, without flushing stdio buffers copied
  // from the parent.
  d.pid = ::fork();
  if (d.pid == 0) {
    ::setenv("PENDRA_MACHINE", machine.c_str(), 1);
    ::setenv("PENDRA_FAN_SOCKET", d.socket.c_str(), 1);
    if (!trace.empty()) ::setenv("PENDRA_SMC_TRACE", trace.c_str(), 1);
    ::execl(daemon.c_str(), daemon.c_str(), "--uid", uid.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Tries to connect up to 500 times, 10 ms apart, about five seconds in all. The daemon is
  // returned even if none succeeds, and the failure then appears as unanswered requests.
  for (int i = 0; i < 500; ++i) {
    const int fd = connectTo(d.socket);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return d;
}

// Blocks until the daemon has exited and reaps it. Death by a signal is reported as 128 plus its
// number, so SIGKILL gives 137 and cannot pass for a normal exit of 0.
int stopDaemon(const Daemon& d) {
  ::kill(d.pid, SIGTERM);
  int status = 0;
  ::waitpid(d.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A copy of the description, changed by `edit`, in `dir`.
std::string editedMachine(const std::string& machine, const std::string& dir, const std::string& name,
                          const std::function<void(json&)>& edit) {
  std::ifstream in(machine);
  // Parsing without exceptions: a missing or malformed file yields a discarded value, and the
  // caller gets an empty path.
  json description = json::parse(in, nullptr, false);
  if (description.is_discarded()) return {};
  edit(description);
  const std::string path = dir + "/" + name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(path) << description.dump(2);
  return path;
}

int statusLoad(const std::string& daemonPath, std::string machine, const std::string& dir, int rounds, int count,
               int requests, double readCost) {
  if (readCost >= 0) {
    const long exchanges = exchangesPerStatus(machine);
    if (exchanges <= 0) return 2;
    const double delay = readCost / static_cast<double>(exchanges);
    machine = editedMachine(machine, dir, "costly.json", [&](json& d) { d["smc"]["exchangeDelay"] = delay; });
    std::printf("read cost %.3f ms per status: %ld exchanges of %.1f us\n", readCost * 1e3, exchanges, delay * 1e6);
  }
  const Daemon daemon = startDaemon(daemonPath, machine, dir);
  std::printf("daemon %s on %s: %d clients x %d status requests per round\n", daemonPath.c_str(), machine.c_str(),
              count, requests);
  std::printf("before: VmRSS %ld KiB\n", rssKiB(daemon.pid));

  // The fixed reply: one the daemon gave, so both write the same bytes.
  std::string sample;
  {
    const int fd = connectTo(daemon.socket);
    const std::string ask = "{\"cmd\":\"status\"}\n";
    char chunk[4096];
    if (fd >= 0 && pendra::testing::sendNoSignal(fd, ask.data(), ask.size()) > 0) {
      for (ssize_t n; sample.find('\n') == std::string::npos && (n = ::read(fd, chunk, sizeof chunk)) > 0;)
        sample.append(chunk, static_cast<std::size_t>(n));
    }
    if (fd >= 0) ::close(fd);
  }
  int failures = 0;
  std::vector<double> rates, p99s, shares;
  long firstRss = -1, lastRss = -1;
  for (int round = 1; round <= rounds; ++round) {
    Load load;
    load.socket = daemon.socket;
    load.request = "{\"cmd\":\"status\"}\n";
    load.requests = requests;
    load.expect = "\"version\":3";
    const auto t0 = Clock::now();
    const auto clients = runClients(load, count);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    double baseRate = 0;
    {
      FixedReplyServer fixed(dir + "/fixed.sock", sample);
      Load base;
      base.socket = dir + "/fixed.sock";
      base.request = load.request;
      base.requests = requests;
      base.expect = load.expect;
      const auto b0 = Clock::now();
      runClients(base, count);
      baseRate = static_cast<double>(base.answered.load()) / std::chrono::duration<double>(Clock::now() - b0).count();
    }

    std::vector<double> all;
    int wrong = 0;
    for (const auto& c : clients) {
      all.insert(all.end(), c.latencies.begin(), c.latencies.end());
      wrong += c.wrong;
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) {
      return all.empty() ? 0.0
                         : all[std::min(all.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all.size())))] * 1e3;
    };
    const long expected = static_cast<long>(count) * requests;
    const long answered = static_cast<long>(all.size());
    if (answered != expected || wrong != 0) ++failures;
    const double rate = static_cast<double>(answered) / seconds;
    rates.push_back(rate);
    p99s.push_back(pct(0.99));
    lastRss = rssKiB(daemon.pid);
    if (firstRss < 0) firstRss = lastRss;
    shares.push_back(baseRate > 0 ? rate / baseRate : 0);
    std::printf("round %d: %ld/%ld answered, %d wrong, %.0f requests/s, p50 %.3f ms, p99 %.3f ms, max %.3f ms, "
                "VmRSS %ld KiB; a fixed-reply loop %.0f requests/s, the daemon at %.2f of it\n",
                round, answered, expected, wrong, rate, pct(0.50), pct(0.99), all.empty() ? 0.0 : all.back() * 1e3,
                lastRss, baseRate, shares.back());
    std::fflush(stdout);
  }
  std::printf("median of %d rounds: %.0f requests/s, p99 %.3f ms, %.2f of the fixed-reply loop (goal: at least 0.5); "
              "VmRSS %ld KiB after round 1, %ld KiB after round %d\n",
              rounds, median(rates), median(p99s), median(shares), firstRss, lastRss, rounds);
  const int status = stopDaemon(daemon);
  std::printf("daemon exit status %d\n", status);
  return failures == 0 && status == 0 ? 0 : 1;
}

// Whether every fan's mode key and "Ftst" were last written 0.
bool endedAutomatic(const std::string& trace) {
  // Lines are read in order and later ones overwrite earlier ones, leaving the final value of each
  // key. Lines that are not JSON objects are skipped.
  std::map<std::string, std::string> last;
  std::ifstream in(trace);
  for (std::string l; std::getline(in, l);) {
    const json w = json::parse(l, nullptr, false);
    if (w.is_object()) last[w.value("key", "")] = w.value("bytes", "");
  }
  bool any = false;
  for (const auto& [key, bytes] : last) {
    const bool mode = key.size() == 4 && key[0] == 'F' && (key.substr(2) == "md" || key.substr(2) == "Md");
    if (!mode && key != "Ftst") continue;
    any = true;
    // Any digit other than 0 means the key was not reset: "00" passes, "01" fails.
    if (bytes.find_first_not_of('0') != std::string::npos) return false;
  }
  // A trace that is missing or holds no such key gives false, so silence does not count as
  // success.
  return any;
}

int shutdownCheck(const std::string& daemonPath, const std::string& machine, const std::string& dir, int rounds,
                  int count) {
  // Every fan's mode key refuses manual mode for an hour: each "manual"
  // spends its 2.5 s per fan retrying.
  const std::string locked = editedMachine(machine, dir, "never-unlocks.json", [](json& d) {
    for (auto& [name, key] : d["smc"]["keys"].items()) {
      // The same key pattern as in endedAutomatic; the two must agree, so that the keys locked
      // here are the ones checked afterwards.
      if (name.size() == 4 && name[0] == 'F' && (name.substr(2) == "md" || name.substr(2) == "Md")) {
        key["writable"] = true;
        key["lock"] = {{"delay", 3600}};
      }
    }
  });
  std::printf("shutdown with %d clients looping \"manual\" on %s\n", count, locked.c_str());
  std::vector<double> took;
  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    const std::string trace = dir + "/trace-" + std::to_string(round);
    // Every round stops its daemon, so each needs a new one, with a trace file of its own.
    const Daemon daemon = startDaemon(daemonPath, locked, dir, trace);
    Load load;
    load.socket = daemon.socket;
    load.request = "{\"cmd\":\"manual\",\"rpm\":3000}\n";
    load.requests = 0;
    // Matches replies whatever value "ok" has, since a refused "manual" is a proper answer here.
    load.expect = "\"ok\":";
    // runClients returns only when its clients are finished, so it gets its own thread and leaves
    // this one free to send the signal.
    std::thread clients([&] { runClients(load, count); });
    // Gives the clients time to connect and send, so that SIGTERM finds the daemon at work on
    // "manual" requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto t0 = Clock::now();
    const int status = stopDaemon(daemon);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Must come before the Load goes out of scope, as the thread uses it by reference. The clients
    // end by themselves once the daemon's sockets close.
    clients.join();
    // Read only after the daemon has been reaped, when no more writes can be added to the trace.
    const bool automatic = endedAutomatic(trace);
    if (status != 0 || !automatic) ++failures;
    took.push_back(seconds);
    std::printf("round %d: SIGTERM to exit %.3f s, exit status %d, fans automatic %s, %ld replies in all\n", round,
                seconds, status, automatic ? "yes" : "NO", load.answered.load());
    std::fflush(stdout);
  }
  std::printf("median of %d rounds: %.3f s (goal: under 3 s)\n", rounds, median(took));
  return failures == 0 ? 0 : 1;
}

// Whether fan 0's mode key was last written 0 in the trace.
bool fan0Automatic(const std::string& trace) {
  bool automatic = false;
  std::ifstream in(trace);
  for (std::string l; std::getline(in, l);) {
    const json w = json::parse(l, nullptr, false);
    if (w.is_object() && w.value("key", "") == "F0md") automatic = w.value("bytes", "") == "00";
  }
  return automatic;
}

// One "manual" for every fan on a connection of its own; whether it was answered.
bool askManual(const std::string& socket) {
  const int fd = connectTo(socket);
  const std::string manual = "{\"cmd\":\"manual\",\"rpm\":3000}\n";
  char chunk[4096];
  const bool answered =
      fd >= 0 && pendra::testing::sendNoSignal(fd, manual.data(), manual.size()) > 0 && ::read(fd, chunk, sizeof chunk) > 0;
  if (fd >= 0) ::close(fd);
  return answered;
}

int floodCheck(const std::string& daemonPath, const std::string& machine, const std::string& dir, int rounds,
               int flooders) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) {
    std::fprintf(stderr, "--flood needs the superuser and the user nobody\n");
    return 2;
  }
  ::chmod(dir.c_str(), 0755);  // nobody must reach the socket
  std::printf("flood: %d processes of nobody connecting and closing, fans manual, on %s\n", flooders,
              machine.c_str());
  std::vector<double> leases, exits, p99s;
  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    const std::string trace = dir + "/flood-trace-" + std::to_string(round);
    const Daemon daemon = startDaemon(daemonPath, machine, dir, trace);
    if (!askManual(daemon.socket)) ++failures;
    std::vector<pid_t> flood;
    for (int i = 0; i < flooders; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
        for (;;) {
          const int fd = connectTo(daemon.socket);
          if (fd >= 0) ::close(fd);
        }
      }
      flood.push_back(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Pings for 3 s, each on a connection of its own; the last is the lease's last request.
    std::vector<double> pings;
    Clock::time_point last{};
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < until) {
      const auto t0 = Clock::now();
      const int fd = connectTo(daemon.socket);
      const std::string ping = "{\"cmd\":\"ping\"}\n";
      char chunk[4096];
      last = Clock::now();
      if (fd < 0 || pendra::testing::sendNoSignal(fd, ping.data(), ping.size()) <= 0 || ::read(fd, chunk, sizeof chunk) <= 0) {
        ++failures;
      } else {
        pings.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Silent from here on: the lease ends 8 to 9 s after `last`.
    double lease = -1;
    while (Clock::now() - last < std::chrono::seconds(20)) {
      if (fan0Automatic(trace)) {
        lease = std::chrono::duration<double>(Clock::now() - last).count();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Manual again, then the stop, with the flood still on.
    if (!askManual(daemon.socket)) ++failures;
    const auto t0 = Clock::now();
    const int status = stopDaemon(daemon);
    const double exit = std::chrono::duration<double>(Clock::now() - t0).count();
    for (pid_t pid : flood) ::kill(pid, SIGKILL);
    for (pid_t pid : flood) ::waitpid(pid, nullptr, 0);
    std::sort(pings.begin(), pings.end());
    const double p99 =
        pings.empty() ? 0 : pings[std::min(pings.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(pings.size())))];
    if (status != 0 || lease < 0 || !endedAutomatic(trace)) ++failures;
    leases.push_back(lease);
    exits.push_back(exit);
    p99s.push_back(p99 * 1e3);
    std::printf("round %d: lease ended %.2f s after the last request, SIGTERM to exit %.3f s (status %d), "
                "%zu pings, p99 %.2f ms, max %.2f ms\n",
                round, lease, exit, status, pings.size(), p99 * 1e3, pings.empty() ? 0.0 : pings.back() * 1e3);
    std::fflush(stdout);
  }
  std::printf("median of %d rounds: lease %.2f s (goal 8-9.5 s), exit %.3f s (goal under 0.5 s), ping p99 %.2f ms "
              "(goal at most 50 ms)\n",
              rounds, median(leases), median(exits), median(p99s));
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string daemon = "build/pendra-fan-helper";
  std::string machine = "examples/machines/macbook-pro-m2.json";
  int rounds = 3, clients = 64, requests = 1000;
  double readCost = -1;
  bool shutdown = false;
  int flood = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--daemon" && value) daemon = argv[++i];
    else if (a == "--machine" && value) machine = argv[++i];
    else if (a == "--rounds" && value) rounds = std::atoi(argv[++i]);
    else if (a == "--clients" && value) clients = std::atoi(argv[++i]);
    else if (a == "--requests" && value) requests = std::atoi(argv[++i]);
    else if (a == "--read-cost" && value) readCost = std::atof(argv[++i]);
    else if (a == "--shutdown-check") shutdown = true;
    else if (a == "--flood" && value) flood = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [--daemon P] [--machine F] [--rounds N] [--clients N] [--requests N] "
                           "[--read-cost SECONDS] [--shutdown-check] [--flood N]\n", argv[0]);
      return 2;
    }
  }
  char dir[] = "/tmp/pendra-fan-load-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 2;
  const int status = flood > 0  ? floodCheck(daemon, machine, dir, rounds, flood)
                     : shutdown ? shutdownCheck(daemon, machine, dir, rounds, clients)
                                : statusLoad(daemon, machine, dir, rounds, clients, requests, readCost);
  if (std::getenv("KEEP") == nullptr) std::filesystem::remove_all(dir);
  return status;
}
