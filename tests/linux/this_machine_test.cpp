// The machine the tests run on, read by the collector program and by the
// backend: figures checked against the kernel's own, tolerant of a busy
// shared machine (no timing assertions; rates on an injected clock).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#include "collector/snapshot.h"
#include "platform/linux/kernelfile.h"
#include "platform/linux/hid.h"
#include "platform/linux/hoststats.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/native.h"
#include "platform/linux/netstore.h"
#include "platform/linux/powersources.h"
#include "platform/linux/procinfo.h"
#include "platform/linux/registry.h"
#include "platform/linux/reportlib.h"
#include "platform/linux/smc.h"
#include "platform/linux/sysctl.h"
#include "platform/linux/volumes.h"
#include "platform/linux/wifi.h"

namespace pendra::platform::kernel {
namespace {

// Copying the stream buffer reads to the end of the file without asking for its size, which
// matters because procfs files report a size of zero. A file that cannot be opened gives an empty
// string.
std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string runCollectorOnce(const std::string& args = "") {
  const std::string command = std::string("env -u PENDRA_MACHINE ") + PENDRA_BINARY_DIR + "/pendra-sensors " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buf[4096];
  while (const std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// A skip raised in SetUp also keeps the test body from running, so the tests below may read /proc
// without checking for it again.
class ThisMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!linuxfs::exists("/proc/stat")) GTEST_SKIP() << "no procfs here";
  }
};

TEST_F(ThisMachine, CollectorLineMatchesTheKernel) {
  const std::string line = runCollectorOnce();
  // Read after the collector has ended, so the two uptimes differ by little more than the
  // program's own running time. The file holds two numbers, and stod stops at the space after the
  // first, the seconds since boot.
  const double uptimeNow = std::stod(slurp("/proc/uptime"));
  ASSERT_FALSE(line.empty());
  const auto s = nlohmann::json::parse(line);

  EXPECT_EQ(s["cpu"]["cores"].size(), static_cast<std::size_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  const MemInfo m = parseMeminfo(slurp("/proc/meminfo"));
  ASSERT_TRUE(m.memTotal);
  // /proc/meminfo counts in units of 1024 bytes, the record in bytes.
  EXPECT_EQ(s["memory"]["totalBytes"].get<std::uint64_t>(), *m.memTotal * 1024);
  EXPECT_LE(std::abs(s["host"]["uptimeSec"].get<double>() - uptimeNow), 1.0);

  struct statvfs st {};
  ASSERT_EQ(::statvfs("/", &st), 0);
  // statvfs counts f_blocks in units of f_frsize. Multiplying by f_bsize would be wrong where the
  // two differ.
  EXPECT_EQ(s["disk"]["totalBytes"].get<std::uint64_t>(), st.f_blocks * st.f_frsize);
  // Others write to the same disk meanwhile; a gigabyte either way is plenty.
  EXPECT_LE(std::abs(s["disk"]["freeBytes"].get<double>() - static_cast<double>(st.f_bavail * st.f_frsize)), 1e9);

  // A machine with no default route skips these checks. A route without a gateway must be recorded
  // as an empty string, not left out.
  if (const auto route = parseDefaultRoute(slurp("/proc/net/route"))) {
    EXPECT_EQ(s["network"]["iface"], route->iface);
    EXPECT_EQ(s["network"]["router"], route->gateway.value_or(""));
    EXPECT_EQ(s["network"]["ip"], kernelAddressLookup()(route->iface).value_or(""));
    // The comparison above would also pass with both sides empty, so an address is demanded
    // separately.
    EXPECT_NE(s["network"]["ip"], "");
  }
  EXPECT_FALSE(s["host"]["os"].get<std::string>().starts_with("macOS"));
}

TEST_F(ThisMachine, OneShotProcessorCountersAreTheKernelsTotals) {
  // Each counter, read between two readings of /proc/stat, lies between
  // them: the kernel's total since boot, not a count from the collector's
  // start, in every mode the kernel keeps.
  const auto before = parseProcStat(slurp("/proc/stat"));
  const std::string text = runCollectorOnce("--format prometheus");
  const auto after = parseProcStat(slurp("/proc/stat"));
  ASSERT_TRUE(before && after);
  constexpr const char* kModes[] = {"user", "nice", "system", "idle", "iowait", "irq", "softirq", "steal"};
  std::map<std::pair<std::size_t, std::string>, double> seconds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    unsigned cpu = 0;
    char mode[16] = {};
    double value = 0;
    if (std::sscanf(line.c_str(), "pendra_cpu_seconds_total{cpu=\"%u\",mode=\"%15[a-z]\"} %lf", &cpu, mode, &value) == 3)
      seconds[{cpu, mode}] = value;
  }
  std::size_t checked = 0;
  for (const ProcessorTicks& b : *before) {
    const auto a = std::find_if(after->begin(), after->end(), [&](const ProcessorTicks& t) { return t.number == b.number; });
    if (a == after->end()) continue;  // went offline meanwhile
    for (std::size_t m = 0; m < b.modeCount; ++m) {
      const auto it = seconds.find({b.number, kModes[m]});
      ASSERT_NE(it, seconds.end()) << "cpu " << b.number << " " << kModes[m];
      const double ticks = it->second * 100;
      // Within a tick of the interval (the counter is printed in hundredths).
      EXPECT_GE(ticks, static_cast<double>(b.modes[m]) - 1) << "cpu " << b.number << " " << kModes[m];
      EXPECT_LE(ticks, static_cast<double>(a->modes[m]) + 1) << "cpu " << b.number << " " << kModes[m];
      ++checked;
    }
  }
  EXPECT_GE(checked, 4 * before->size());
}

TEST_F(ThisMachine, ProcessorUseRisesUnderLoad) {
  // The state carries the first sample over to the second, and the injected clock alone decides
  // how much time the backend sees between them.
  auto clock = std::make_shared<ManualClock>();
  Platform p = linuxPlatform("/", clock);
  collector::SampleState state;
  collector::snapshot(p, state);
  // One thread kept busy between the two samples is one processor's worth of
  // use, whatever else the machine does.
  std::atomic<bool> stop{false};
  std::thread spinner([&] {
    // volatile makes each addition a real load and store, so the loop cannot be reduced to
    // nothing.
    volatile std::uint64_t x = 0;
    while (!stop.load(std::memory_order_relaxed)) x = x + 1;
  });
  // Real time has to pass for the kernel's own counters to move; advancing the manual clock does
  // not do that.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  clock->advance(1.0);
  const auto s = collector::snapshot(p, state);
  // The thread is stopped and joined before the checks, because destroying a std::thread that is
  // still joinable ends the whole program.
  stop = true;
  spinner.join();
  double processors = 0;
  // The scheduler may move the spinner between processors, so the shares are added up: 40, 30, 20
  // and 10 percent make 1.0 processor. Asking for 0.5 leaves room for a busy machine.
  for (double c : s.cpu.cores) processors += c / 100.0;
  EXPECT_GE(processors, 0.5);
  EXPECT_GT(s.cpu.percent, 0);
}

TEST_F(ThisMachine, UploadRateCountsWhatWasSent) {
  const auto route = parseDefaultRoute(slurp("/proc/net/route"));
  if (!route || !route->gateway) GTEST_SKIP() << "no default router";
  auto clock = std::make_shared<ManualClock>();
  Platform p = linuxPlatform("/", clock);
  collector::SampleState state;
  collector::snapshot(p, state);

  // Datagrams to the router's discard port leave through the primary interface.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ASSERT_EQ(::inet_pton(AF_INET, route->gateway->c_str(), &to.sin_addr), 1);
  // With 28 bytes of IPv4 and UDP headers this makes 1428 bytes, which fits an ordinary 1500-byte
  // Ethernet frame unfragmented.
  const std::string payload(1400, 'p');
  std::uint64_t sent = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto n = ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Only what the socket accepted is counted, at most 2000 times 1400, or 2,800,000 bytes.
    // Failed sends add nothing.
    if (n > 0) sent += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (sent == 0) GTEST_SKIP() << "nothing can be sent to the default router here";

  clock->advance(2.0);
  const auto s = collector::snapshot(p, state);
  // The rate is per second over the two injected seconds, so doubling it gives bytes again:
  // 2,800,000 bytes sent need at least 1,400,000 per second.
  EXPECT_GE(s.network.upBps * 2.0, static_cast<double>(sent));  // headers and other traffic only add
}

}  // namespace
}  // namespace pendra::platform::kernel
