// Load on the fan daemon: starts it on a simulated machine with its socket in
// a temporary folder, then in each round 64 clients at once each send 1,000
// "status" requests, one after the other, and check every reply. Prints the
// answered requests per second, latency percentiles and the daemon's
// resident memory after each round.
//
// Usage: pendra_fan_load [daemon] [machine] [rounds] [clients] [requests]

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

struct ClientResult {
  std::vector<double> latencies;  // seconds, one per answered request
  int wrong = 0;                  // replies that were not a status reply
};

ClientResult runClient(const std::string& socket, int requests) {
  ClientResult r;
  r.latencies.reserve(static_cast<std::size_t>(requests));
  const int fd = connectTo(socket);
  if (fd < 0) return r;
  static const std::string request = "{\"cmd\":\"status\"}\n";
  std::string pending;
  char chunk[4096];
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) break;
    std::size_t lf;
    while ((lf = pending.find('\n')) == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) {
        ::close(fd);
        return r;
      }
      pending.append(chunk, static_cast<std::size_t>(n));
    }
    r.latencies.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    const std::string line = pending.substr(0, lf);
    pending.erase(0, lf + 1);
    if (line.rfind("{", 0) != 0 || line.find("\"ok\":true") == std::string::npos ||
        line.find("\"version\":3") == std::string::npos)
      ++r.wrong;
  }
  // Nothing unasked may follow.
  if (!pending.empty()) ++r.wrong;
  ::close(fd);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string daemon = argc > 1 ? argv[1] : "build/pendra-fan-helper";
  const std::string machine = argc > 2 ? argv[2] : "examples/machines/macbook-pro-m2.json";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const int clients = argc > 4 ? std::atoi(argv[4]) : 64;
  const int requests = argc > 5 ? std::atoi(argv[5]) : 1000;

  char dir[] = "/tmp/pendra-fan-load-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 2;
  const std::string socket = std::string(dir) + "/fan.sock";
  const std::string uid = std::to_string(::geteuid());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PENDRA_MACHINE", machine.c_str(), 1);
    ::setenv("PENDRA_FAN_SOCKET", socket.c_str(), 1);
    ::execl(daemon.c_str(), daemon.c_str(), "--uid", uid.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 500; ++i) {
    const int fd = connectTo(socket);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::printf("daemon %s on %s: %d clients x %d status requests per round\n", daemon.c_str(), machine.c_str(),
              clients, requests);
  std::printf("before: VmRSS %ld KiB\n", rssKiB(pid));

  int failures = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] { results[static_cast<std::size_t>(c)] = runClient(socket, requests); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();

    std::vector<double> all;
    int wrong = 0;
    for (const auto& r : results) {
      all.insert(all.end(), r.latencies.begin(), r.latencies.end());
      wrong += r.wrong;
    }
    std::sort(all.begin(), all.end());
    const auto pct = [&](double p) {
      return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * static_cast<double>(all.size())))] * 1e3;
    };
    const long expected = static_cast<long>(clients) * requests;
    const long answered = static_cast<long>(all.size());
    if (answered != expected || wrong != 0) ++failures;
    std::printf("round %d: %ld/%ld answered, %d wrong, %.0f requests/s, p50 %.3f ms, p99 %.3f ms, max %.3f ms, "
                "VmRSS %ld KiB\n",
                round, answered, expected, wrong, static_cast<double>(answered) / seconds, pct(0.50), pct(0.99),
                all.empty() ? 0.0 : all.back() * 1e3, rssKiB(pid));
    std::fflush(stdout);
  }

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::printf("daemon exit status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  ::rmdir(dir);
  return failures == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
