// The node-compatible output beside node_exporter itself: the same fixture
// tree given to both (node_exporter through --path.sysfs and
// --path.procfs), and the shared families compared by name, labels and
// value.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "collector/metrics.h"
#include "collector/sampling.h"
#include "platform/linux/native.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::kernel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExporter = "/usr/bin/prometheus-node-exporter";

// family -> every sample as "{labels sorted} value"
using Samples = std::map<std::string, std::multiset<std::string>>;

// Samples of the text format: name, labels and value; labels are put in
// order of their names, values read as numbers.
Samples parse(const std::string& text) {
  Samples out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t brace = line.find('{');
    const std::size_t space = line.rfind(' ');
    std::string name = line.substr(0, std::min(brace, space));
    std::map<std::string, std::string> labels;
    if (brace != std::string::npos && brace < space) {
      std::size_t at = brace + 1;
      while (at < line.size() && line[at] != '}') {
        const std::size_t eq = line.find('=', at);
        std::string value;
        std::size_t i = eq + 2;
        for (; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\') ++i;
          value += line[i];
        }
        labels[line.substr(at, eq - at)] = value;
        at = i + 1;
        if (at < line.size() && line[at] == ',') ++at;
      }
    }
    std::ostringstream sample;
    sample << std::setprecision(17);  // every double as itself
    for (const auto& [k, v] : labels) sample << k << "=" << v << ";";
    sample << " " << std::stod(line.substr(space + 1));
    out[name].insert(sample.str());
  }
  return out;
}

std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::optional<std::string> fetch(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const std::string request = "GET /metrics HTTP/1.0\r\nAccept: text/plain\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) break;  // a guard against a hang
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t body = out.find("\r\n\r\n");
  if (body == std::string::npos) return std::nullopt;
  return out.substr(body + 4);
}

// node_exporter's exposition of the tree, with the collectors of the shared
// families only; started and stopped here.
std::string nodeExporter(const std::string& root) {
  const std::uint16_t port = freePort();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
    const std::string sys = "--path.sysfs=" + root + "/sys", proc = "--path.procfs=" + root + "/proc";
    std::freopen("/dev/null", "w", stderr);
    ::execl(kExporter, kExporter, listen.c_str(), sys.c_str(), proc.c_str(), "--collector.disable-defaults",
            "--collector.cpu", "--collector.hwmon", "--collector.meminfo", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // a guard, not a measure
  while (!text && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return "";  // it gave up
    text = fetch(port);
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return text.value_or("");
}

std::string ours(const std::string& root) {
  Platform p = linuxPlatform(root, std::make_shared<ManualClock>(),
                             [](const std::string&) { return std::optional<std::string>(); });
  collector::Sampling sampling(false);
  collector::ReadingEncoder encoder(collector::Names::Node);
  return std::string(*encoder.encode(sampling.take(p, true), collector::Format::Prometheus));
}

void compare(const std::string& tree, const std::string& what) {
  // node_exporter will not start without a procfs; a tree of fans alone
  // gets an empty one beside it.
  const testing::TempFolder copy;
  std::string root = tree;
  if (!fs::exists(fs::path(tree) / "proc")) {
    fs::copy(tree, copy.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::create_directory(fs::path(copy.path()) / "proc");
    root = copy.path();
  }
  const Samples theirs = parse(nodeExporter(root));
  ASSERT_FALSE(theirs.empty()) << what << ": node_exporter gave nothing";
  const Samples mine = parse(ours(root));
  const bool cpuRead = theirs.count("node_scrape_collector_success") != 0 &&
                       theirs.at("node_scrape_collector_success").count("collector=cpu; 1") != 0;
  std::size_t compared = 0;
  for (const char* family : {"node_hwmon_temp_celsius", "node_hwmon_fan_rpm", "node_hwmon_fan_min_rpm",
                             "node_hwmon_fan_max_rpm", "node_hwmon_sensor_label", "node_hwmon_chip_names",
                             "node_cpu_seconds_total", "node_memory_MemTotal_bytes", "node_memory_SwapTotal_bytes",
                             "node_memory_SwapFree_bytes"}) {
    const std::string f(family);
    if (f == "node_cpu_seconds_total" && !cpuRead) continue;  // node_exporter could not read this /proc/stat
    auto expected = theirs.count(f) ? theirs.at(f) : std::multiset<std::string>();
    if (f == "node_hwmon_sensor_label") {
      // Labels of temperature sensors: the ones written here.
      std::erase_if(expected, [](const std::string& s) { return s.find("sensor=temp") == std::string::npos; });
    }
    if (f == "node_hwmon_chip_names") {
      // Names of the chips that temperatures or fans are read from.
      std::set<std::string> read;
      for (const char* placed : {"node_hwmon_temp_celsius", "node_hwmon_fan_rpm"})
        if (theirs.count(placed))
          for (const std::string& s : theirs.at(placed)) read.insert(s.substr(0, s.find(';') + 1));
      std::erase_if(expected, [&](const std::string& s) { return read.count(s.substr(0, s.find(';') + 1)) == 0; });
    }
    const auto got = mine.count(f) ? mine.at(f) : std::multiset<std::string>();
    EXPECT_EQ(got, expected) << what << ": " << f;
    compared += expected.size();
  }
  // What is available is the total less what is used, which is counted in
  // whole pages. (A kernel too old to say is given the estimate the kernel
  // itself would make, where node_exporter gives nothing.)
  const auto one = [](const Samples& s, const std::string& f) {
    return s.count(f) && s.at(f).size() == 1 ? std::optional(std::stod(s.at(f).begin()->substr(1))) : std::nullopt;
  };
  const auto available = one(theirs, "node_memory_MemAvailable_bytes");
  if (available) {
    ASSERT_TRUE(one(mine, "node_memory_MemAvailable_bytes")) << what;
    EXPECT_LE(*available, *one(mine, "node_memory_MemAvailable_bytes")) << what;
    EXPECT_LT(*one(mine, "node_memory_MemAvailable_bytes") - *available, 4096) << what;
  }
  EXPECT_GT(compared, 0u) << what;
}

class NodeCompatible : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kExporter, X_OK) != 0) GTEST_SKIP() << "prometheus-node-exporter is not installed";
  }
};

TEST_F(NodeCompatible, FixtureTreesReadAsNodeExporterReadsThem) {
  for (const char* tree : {"laptop", "server", "minifan", "fans-pwm", "fans-macsmc", "fans-thinkpad"})
    compare(std::string(PENDRA_SOURCE_DIR) + "/tests/linux/fixtures/" + tree, tree);
}

// Chips linked to their devices, as sysfs links them: the chip label is the
// device's path, the same for both.
TEST_F(NodeCompatible, ChipsByTheirDevicePaths) {
  const testing::TempFolder folder;
  const fs::path root = folder.path();
  const auto write = [](const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  };
  write(root / "proc/stat", "cpu  1 2 3 4 5 6 7 8 0 0\ncpu0 100 5 20 900 7 3 2 1 0 0\n");
  const struct {
    const char* device;
    const char* entry;
  } chips[] = {{"platform/coretemp.0", "hwmon4"}, {"pci0000:00/0000:00:18.3", "hwmon1"}, {"platform/nct6775.656", "hwmon2"}};
  for (const auto& c : chips) {
    const fs::path device = root / "sys/devices" / c.device;
    const fs::path entry = device / "hwmon" / c.entry;
    write(entry / "name", "chip\n");
    write(entry / "temp1_input", "45500\n");
    write(entry / "temp1_label", "Tctl\n");
    write(entry / "fan1_input", "1200\n");
    write(entry / "fan1_min", "300\n");
    fs::create_directory_symlink("../..", entry / "device");
    fs::create_directories(root / "sys/class/hwmon");
    fs::create_directory_symlink(fs::relative(entry, root / "sys/class/hwmon"), root / "sys/class/hwmon" / c.entry);
  }
  compare(root.string(), "linked chips");
  EXPECT_NE(ours(root.string()).find("node_hwmon_temp_celsius{chip=\"platform_coretemp_0\",sensor=\"temp1\"} 45.5"),
            std::string::npos);
}

}  // namespace
}  // namespace pendra::platform::kernel
