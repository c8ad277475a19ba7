// Load on `pendra-sensors --listen`: starts it on a simulated machine, then
// in each round 64 scrapers at once each scrape /metrics 200 times, one
// after the other, on a new connection each time (as scrapers that come
// back after their interval do), and check every answer. Prints the scrapes
// per second and the latency percentiles of each round, then the medians of
// the rounds.
//
// Usage: pendra_scrape_load [pendra-sensors] [machine] [rounds] [scrapers] [scrapes] [keep|close] [pause-ms]
// ("keep": each scraper keeps one connection, as a Prometheus that scrapes
// more often than the keep-alive timeout does; a pause: each scraper
// scrapes once every so many milliseconds instead of back to back)
//
// Three more measures, each over 3 rounds with their medians:
//   pendra_scrape_load slow [clients] [pendra-sensors] [machine]
//     clients that send one header byte a second and reconnect when
//     dropped (1,000 by default), and beside them a normal scrape every
//     20 ms on a new connection for 10 s: its p50, p99 and failures.
//   pendra_scrape_load versus [pendra-sensors] [node_exporter]
//     this machine read by both (node_exporter with the collectors of the
//     same readings), 3,000 scrapes each over a kept connection: the
//     server's processor time a scrape, and the ratio.
//   pendra_scrape_load memory [pendra-sensors] [machine|native]
//     the resident memory of a fresh `--listen` after 10,000 scrapes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/system.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ScraperResult {
  std::vector<double> latencies;  // seconds, one per good answer
  int wrong = 0;                  // answers that were not a whole exposition
};

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// One scrape on `fd`: the whole answer by its declared length.
bool scrape(int fd, bool keep, std::string& buffer) {
  static const std::string accept =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/openmetrics-text;version=1.0.0,"
      "text/plain;version=0.0.4;q=0.5\r\n";
  const std::string request = accept + (keep ? "\r\n" : "Connection: close\r\n\r\n");
  if (pendra::testing::sendNoSignal(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  buffer.clear();
  char chunk[65536];
  for (;;) {
    const std::size_t head = buffer.find("\r\n\r\n");
    if (head != std::string::npos) {
      const std::size_t at = buffer.find("Content-Length: ");
      if (at != std::string::npos && buffer.size() >= head + 4 + std::strtoul(buffer.c_str() + at + 16, nullptr, 10))
        break;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return buffer.rfind("HTTP/1.1 200", 0) == 0 && buffer.ends_with("# EOF\n");
}

ScraperResult runScraper(std::uint16_t port, int scrapes, bool keep, int pauseMs) {
  ScraperResult r;
  r.latencies.reserve(static_cast<std::size_t>(scrapes));
  std::string buffer;
  int fd = -1;
  auto next = Clock::now();
  for (int i = 0; i < scrapes; ++i) {
    // Each scrape at its time, or at once when the last ran late.
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(pauseMs);
    const auto start = Clock::now();
    if (fd < 0) fd = connectTo(port);
    const bool ok = fd >= 0 && scrape(fd, keep, buffer);
    if (!keep || !ok) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (!ok) {
      ++r.wrong;
      continue;
    }
    r.latencies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (fd >= 0) ::close(fd);
  return r;
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

double median(std::vector<double> v) { return percentile(v, 0.5); }

// Processor time the process has used, user and system, in seconds.
double cpuSeconds(pid_t pid) { return pendra::testing::processCpuSeconds(pid).value_or(0); }


struct Server {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// `pendra-sensors --listen 127.0.0.1:0`, on `machine` unless it is empty
// (this machine then), and the port it reports.
Server startSensors(const std::string& sensors, const std::string& machine) {
  Server s;
  int err[2];
  if (::pipe(err) != 0) return s;
  s.pid = ::fork();
  if (s.pid == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    if (machine.empty()) ::unsetenv("PENDRA_MACHINE");
    else ::setenv("PENDRA_MACHINE", machine.c_str(), 1);
    ::execl(sensors.c_str(), sensors.c_str(), "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(err[1]);
  std::string line;
  char c;
  while (::read(err[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(err[0]);
  const std::size_t colon = line.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  if (port <= 0) std::fprintf(stderr, "pendra_scrape_load: %s did not start: %s\n", sensors.c_str(), line.c_str());
  s.port = static_cast<std::uint16_t>(port > 0 ? port : 0);
  return s;
}

void stop(Server& s) {
  if (s.pid <= 0) return;
  ::kill(s.pid, SIGTERM);
  ::waitpid(s.pid, nullptr, 0);
  s.pid = -1;
}

// A scrape in the text format (both servers speak it), checked by its end.
bool scrapeText(int fd, std::string& buffer, const char* last) {
  static const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n";
  if (pendra::testing::sendNoSignal(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  buffer.clear();
  char chunk[65536];
  for (;;) {
    const std::size_t head = buffer.find("\r\n\r\n");
    if (head != std::string::npos) {
      // node_exporter answers in chunks; pendra-sensors with a length.
      const std::size_t at = buffer.find("Content-Length: ");
      if (at != std::string::npos && at < head) {
        if (buffer.size() >= head + 4 + std::strtoul(buffer.c_str() + at + 16, nullptr, 10)) break;
      } else if (buffer.ends_with("\r\n0\r\n\r\n")) {
        break;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return buffer.rfind("HTTP/1.1 200", 0) == 0 && buffer.find(last) != std::string::npos;
}

long residentKb(pid_t pid) { return pendra::testing::processResidentKiB(pid).value_or(0); }

// Clients that each send one byte of a request head a second, never
// finishing it, and connect again at once when the server drops them; all
// on one thread over one set of descriptors.
class SlowClients {
 public:
  SlowClients(std::uint16_t port, int count) : port_(port), count_(count) {
    thread_ = std::thread([this] { run(); });
  }
  ~SlowClients() {
    stop_ = true;
    thread_.join();
  }
  long reconnects() const { return reconnects_.load(); }

 private:
  void run() {
    const int ep = pendra::testing::readySetOpen();
    std::vector<int> fds(static_cast<std::size_t>(count_), -1);
    std::vector<std::size_t> sent(fds.size(), 0);
    const auto open = [&](std::size_t i) {
      fds[i] = connectTo(port_);
      sent[i] = 0;
      if (fds[i] < 0) return;
      pendra::testing::readySetAdd(ep, fds[i], i);
    };
    for (std::size_t i = 0; i < fds.size(); ++i) open(i);
    static const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4000, 'a');
    auto tick = Clock::now();
    std::uint64_t ready[256];
    while (!stop_) {
      const int n = pendra::testing::readySetWait(ep, ready, 256, 50);
      for (int k = 0; k < n; ++k) {
        const std::size_t i = ready[k];
        char buf[4096];
        if (fds[i] >= 0 && ::recv(fds[i], buf, sizeof buf, MSG_DONTWAIT) > 0) continue;  // an answer: 408 or so
        if (fds[i] >= 0) ::close(fds[i]);  // dropped: come back at once
        ++reconnects_;
        open(i);
      }
      if (Clock::now() >= tick) {
        tick += std::chrono::seconds(1);
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (fds[i] < 0) {
            open(i);
            continue;
          }
          const char byte = head[sent[i] % head.size()];
          if (pendra::testing::sendNoSignal(fds[i], &byte, 1, MSG_DONTWAIT) == 1) ++sent[i];
        }
      }
    }
    for (const int fd : fds)
      if (fd >= 0) ::close(fd);
    ::close(ep);
  }

  std::uint16_t port_;
  int count_;
  std::atomic<bool> stop_{false};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

int slowRun(int argc, char** argv) {
  const int clients = argc > 2 ? std::atoi(argv[2]) : 1000;
  // A descriptor for each client and room beside them.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(clients) + 256) {
    limit.rlim_cur = std::min(limit.rlim_max, static_cast<rlim_t>(clients) + 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const std::string sensors = argc > 3 ? argv[3] : "build/pendra-sensors";
  const std::string machine = argc > 4 ? argv[4] : PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";
  Server server = startSensors(sensors, machine);
  if (server.port == 0) return 1;
  std::printf("%d slow clients (a header byte a second, reconnecting), a scrape every 20 ms on a new connection\n",
              clients);
  std::vector<double> p50s, p99s;
  int failedAll = 0;
  for (int round = 0; round < 3; ++round) {
    SlowClients slow(server.port, clients);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // all of them connected and trickling
    std::vector<double> latencies;
    int failed = 0;
    std::string buffer;
    auto next = Clock::now();
    const auto end = next + std::chrono::seconds(10);
    while (Clock::now() < end) {
      std::this_thread::sleep_until(next);
      next += std::chrono::milliseconds(20);
      const auto start = Clock::now();
      const int fd = connectTo(server.port);
      const bool ok = fd >= 0 && scrape(fd, false, buffer);
      if (fd >= 0) ::close(fd);
      if (!ok) {
        ++failed;
        continue;
      }
      latencies.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double p50 = percentile(latencies, 0.5) * 1e3, p99 = percentile(latencies, 0.99) * 1e3;
    std::printf("round %d: %zu scrapes, p50 %.3f ms, p99 %.3f ms, %d failed; %ld reconnects of the slow clients; "
                "server resident %ld KiB\n",
                round + 1, latencies.size(), p50, p99, failed, slow.reconnects(), residentKb(server.pid));
    p50s.push_back(p50);
    p99s.push_back(p99);
    failedAll += failed;
  }
  std::printf("median of 3 rounds: p50 %.3f ms, p99 %.3f ms; %d failed in all\n", median(p50s), median(p99s),
              failedAll);
  stop(server);
  return failedAll == 0 ? 0 : 1;
}

int versusRun(int argc, char** argv) {
  const std::string sensors = argc > 2 ? argv[2] : "build/pendra-sensors";
  const std::string exporter = argc > 3 ? argv[3] : "/usr/bin/prometheus-node-exporter";
  Server ours = startSensors(sensors, "");
  if (ours.port == 0) return 1;
  // node_exporter with the collectors of the readings the collector takes.
  Server theirs;
  int freePort = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    freePort = ntohs(a.sin_port);
    ::close(fd);
  }
  theirs.pid = ::fork();
  if (theirs.pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(freePort);
    ::execl(exporter.c_str(), exporter.c_str(), listen.c_str(), "--collector.disable-defaults", "--collector.cpu",
            "--collector.meminfo", "--collector.loadavg", "--collector.netdev", "--collector.diskstats",
            "--collector.filesystem", "--collector.hwmon", "--collector.powersupplyclass", "--collector.uname",
            static_cast<char*>(nullptr));
    _exit(127);
  }
  theirs.port = static_cast<std::uint16_t>(freePort);
  std::string buffer;
  for (int tries = 0; tries < 100; ++tries) {  // until it answers
    const int fd = connectTo(theirs.port);
    const bool ok = fd >= 0 && scrapeText(fd, buffer, "node_cpu_seconds_total");
    if (fd >= 0) ::close(fd);
    if (ok) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const int scrapes = 3000;  // the kernel counts processor time in 10 ms ticks: 3.3 us a scrape
  std::vector<double> oursUs, theirsUs, ratios;
  int wrong = 0;
  const auto measure = [&](const Server& s, const char* last) {
    const int fd = connectTo(s.port);
    const double before = cpuSeconds(s.pid);
    for (int i = 0; i < scrapes; ++i)
      if (fd < 0 || !scrapeText(fd, buffer, last)) ++wrong;
    const double cpu = cpuSeconds(s.pid) - before;
    if (fd >= 0) ::close(fd);
    return cpu / scrapes * 1e6;
  };
  std::printf("this machine, %d scrapes of each over a kept connection, the text format\n", scrapes);
  for (int round = 0; round < 3; ++round) {
    const double a = measure(ours, "pendra_cpu_seconds_total");
    const double b = measure(theirs, "node_cpu_seconds_total");
    std::printf("round %d: pendra-sensors %.1f us CPU a scrape, node_exporter %.1f us, ratio 1/%.1f\n", round + 1, a,
                b, b / a);
    oursUs.push_back(a);
    theirsUs.push_back(b);
    ratios.push_back(b / a);
  }
  std::printf("median of 3 rounds: pendra-sensors %.1f us, node_exporter %.1f us, ratio 1/%.1f; %d wrong answers\n",
              median(oursUs), median(theirsUs), median(ratios), wrong);
  stop(ours);
  stop(theirs);
  return wrong == 0 ? 0 : 1;
}

int memoryRun(int argc, char** argv) {
  const std::string sensors = argc > 2 ? argv[2] : "build/pendra-sensors";
  const std::string machine = argc > 3 ? argv[3] : PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";
  std::vector<double> rss;
  int wrong = 0;
  for (int round = 0; round < 3; ++round) {
    Server s = startSensors(sensors, machine == "native" ? "" : machine);
    if (s.port == 0) return 1;
    const long before = residentKb(s.pid);
    std::string buffer;
    int fd = -1;
    for (int i = 0; i < 10000; ++i) {
      // Kept connections, with a new one now and then, and both formats.
      if (fd < 0 || i % 100 == 0) {
        if (fd >= 0) ::close(fd);
        fd = connectTo(s.port);
      }
      const bool ok = i % 2 == 0 ? scrape(fd, true, buffer) : scrapeText(fd, buffer, "pendra_host_info");
      if (!ok) {
        ++wrong;
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
    const long after = residentKb(s.pid);
    std::printf("round %d: resident %ld KiB at start, %ld KiB after 10,000 scrapes\n", round + 1, before, after);
    rss.push_back(static_cast<double>(after));
    stop(s);
  }
  std::printf("median of 3 rounds: %.0f KiB (%.2f MiB) after 10,000 scrapes; %d wrong answers\n", median(rss),
              median(rss) / 1024, wrong);
  return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "slow") == 0) return slowRun(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "versus") == 0) return versusRun(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "memory") == 0) return memoryRun(argc, argv);
  const std::string sensors = argc > 1 ? argv[1] : "build/pendra-sensors";
  const std::string machine = argc > 2 ? argv[2] : PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const int scrapers = argc > 4 ? std::atoi(argv[4]) : 64;
  const int scrapes = argc > 5 ? std::atoi(argv[5]) : 200;
  const bool keep = argc > 6 && std::strcmp(argv[6], "keep") == 0;
  const int pauseMs = argc > 7 ? std::atoi(argv[7]) : 0;

  int err[2];
  if (::pipe(err) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(err[1], 2);
    ::close(err[0]);
    ::close(err[1]);
    ::setenv("PENDRA_MACHINE", machine.c_str(), 1);
    ::execl(sensors.c_str(), sensors.c_str(), "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(err[1]);
  // "pendra-sensors: serving http://127.0.0.1:PORT/metrics"
  std::string line;
  char c;
  while (::read(err[0], &c, 1) == 1 && c != '\n') line += c;
  const std::size_t colon = line.rfind(':');
  const int port = colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  if (port <= 0) {
    std::fprintf(stderr, "pendra_scrape_load: %s did not start: %s\n", sensors.c_str(), line.c_str());
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return 1;
  }

  std::printf("%d scrapers x %d scrapes (%s, %s), %d rounds, %s\n", scrapers, scrapes,
              keep ? "one connection each" : "a connection a scrape",
              pauseMs == 0 ? "back to back" : ("one every " + std::to_string(pauseMs) + " ms each").c_str(), rounds,
              machine.c_str());
  std::vector<double> rates, p50s, p99s, cpus;
  int wrong = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<ScraperResult> results(static_cast<std::size_t>(scrapers));
    std::vector<std::thread> threads;
    const double cpuBefore = cpuSeconds(child);
    const auto start = Clock::now();
    for (int i = 0; i < scrapers; ++i)
      threads.emplace_back([&, i] { results[static_cast<std::size_t>(i)] = runScraper(static_cast<std::uint16_t>(port), scrapes, keep, pauseMs); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds(child) - cpuBefore;
    std::vector<double> all;
    for (auto& r : results) {
      all.insert(all.end(), r.latencies.begin(), r.latencies.end());
      wrong += r.wrong;
    }
    const double rate = static_cast<double>(all.size()) / seconds;
    const double p50 = percentile(all, 0.50) * 1e3;
    const double p99 = percentile(all, 0.99) * 1e3;
    const double max = all.empty() ? 0 : *std::max_element(all.begin(), all.end()) * 1e3;
    const double cpuPerScrape = all.empty() ? 0 : cpu / static_cast<double>(all.size()) * 1e6;
    std::printf("round %d: %.0f scrapes/s, p50 %.3f ms, p99 %.3f ms, max %.3f ms, server %.1f us CPU a scrape\n",
                round + 1, rate, p50, p99, max, cpuPerScrape);
    cpus.push_back(cpuPerScrape);
    rates.push_back(rate);
    p50s.push_back(p50);
    p99s.push_back(p99);
  }
  std::printf("median of %d rounds: %.0f scrapes/s, p50 %.3f ms, p99 %.3f ms, server %.1f us CPU a scrape; "
              "%d wrong answers\n",
              rounds, median(rates), median(p50s), median(p99s), median(cpus), wrong);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  return wrong == 0 ? 0 : 1;
}
