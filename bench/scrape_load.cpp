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

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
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
double cpuSeconds(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return 0;
  char text[1024] = {};
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // Fields 14 and 15 after the command, which ends at the last parenthesis.
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return 0;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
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
