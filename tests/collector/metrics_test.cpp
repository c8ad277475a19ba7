// The metrics exposition: families, absent readings, both formats, label
// values read back by a real parser, the textfile's atomic replacement.

#include "collector/metrics.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "collector/cli.h"
#include "collector/entry.h"
#include "collector/listen.h"
#include "collector/sampling.h"
#include "platform/text.h"
#include "tests/support/capture.h"
#include "tests/support/exposition.h"
#include "tests/support/tempfolder.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

namespace fs = std::filesystem;
using pendra::testing::Capture;

using pendra::testing::TempFolder;
std::string read(const fs::path& p) { return pendra::testing::readFile(p); }

bool hasLine(std::string_view text, std::string_view line) {
  // The line feeds around the line make only whole lines match, and the one put before the text
  // lets the first line match too. A search for pendra_load5 2 therefore does not find
  // pendra_load5 20. A last line without a line feed is not found.
  return ("\n" + std::string(text)).find("\n" + std::string(line) + "\n") != std::string::npos;
}

// Every family filled.
Snapshot fullSnapshot() {
  Snapshot s;
  s.host = Host{"MacBook Pro", "Apple M2 Pro", "macOS 14.5", 1000.5, true};
  s.cpu.perfCount = 1;
  s.cpu.effCount = 1;
  s.temperature = Temperature{52.5, std::nullopt, true};
  // The first two numbers are the used and the total memory. The test of the node_exporter names
  // expects 1000 - 300 = 700 as the available memory.
  s.memory = Memory{300, 1000, 50, 7, 100, 150, 50};
  // Percentages are written as ratios, so 18.5 is expected as 0.185 here and the battery's charge
  // of 76 as 0.76. In the same way the channel width of 80 MHz becomes 80000000 hertz.
  s.gpu = GPU{18.5, 19, std::nullopt};
  s.power = Power{14.25, 6.5, 1.75};
  s.disk = Disk{1, 2, 250, 500};
  s.network = Network{0, 0, "en0", "Home", "wifi", "192.168.1.23", "192.168.1.1", -61, -92, 866.7, 36, 80, "5 GHz", "Wi-Fi 6"};
  s.battery = Battery{91, 76, true, 212, "Normal"};
  // The last number joins a fan to its entry in fullTotals. Fan 1 has one there and gets chip and
  // sensor labels, while fan 0 has none and is written with its number and name alone.
  s.fans = {Fan{"Left", 1850.5, 1200, 5779, 0}, Fan{"Right", 1912, 1200, 6241, 1}};
  return s;
}

// A processor's kernel totals in user, nice, system, idle and, when given,
// iowait, irq, softirq and steal.
platform::ProcessorTimes times(std::size_t number, std::vector<std::uint64_t> ticks) {
  platform::ProcessorTimes t;
  t.number = number;
  // Modes past the end of the list stay unset. Four values thus describe a system that does not
  // count iowait and the rest, for which the encoder writes no series under its own names. The
  // list must not be longer than the array it fills.
  for (std::size_t m = 0; m < ticks.size(); ++m) t.ticks[m] = ticks[m];
  return t;
}

// Ticks are hundredths of a second in the expected output: 1234 is written as 12.34 and 8589934591
// as 85899345.91. The DocsListExactlyTheFamiliesWritten test needs every family to have a value
// here or in fullSnapshot.
Totals fullTotals() {
  Totals t;
  // The second processor's user time is past 32 bits: the kernel's width is kept.
  t.cores = std::vector<platform::ProcessorTimes>{times(0, {1234, 5, 567, 89012, 7, 3, 2, 1}),
                                                  times(1, {8589934591u, 1, 0, 100})};
  t.load = std::array<double, 3>{1.5, 1.25, 1};
  t.uptimeSec = 1000.5;
  t.memory = true;
  t.swap = true;
  t.swapTotal = 4096;
  t.swapFree = 1024;
  t.disk = DiskCounters{4096, 8192, {}};
  t.interfaces = {{"en0", 10, 20}};
  // The first sensor has a name only, so the name becomes its sensor label, and under
  // node_exporter's names it goes to the chip called hid. The second has a chip and an input name,
  // which identify it in both namings.
  t.sensors = {{"PMU tdie1", 49.5}, {"CPU coretemp Core 0", 51, "platform_coretemp_0", "temp2", "Core 0", "coretemp"}};
  t.fans = {{1, "platform_applesmc_768", "fan2", 2500, true, 1200, std::nullopt, "applesmc"}};
  t.chips = {{"platform_applesmc_768", "applesmc"}, {"platform_coretemp_0", "coretemp"}};
  t.battery = BatteryTotals{12.48, 11.5, 200000};
  t.energy = EnergyTotals{483352.001, std::nullopt, 900000.5};
  // The energy is in nanojoules. The odd last digit shows that the output keeps all nine decimals:
  // 1500000001 has to read 1.500000001.
  t.processes = {{42, 1500000001}};
  return t;
}

TEST(Metrics, TextFormatNamesSamplesAsTheirFamilies) {
  MetricsEncoder enc;
  const std::string text(enc.encode(fullSnapshot(), fullTotals(), Format::Prometheus));
  for (const char* line : {
           "# TYPE pendra_cpu_seconds_total counter",
           "pendra_cpu_seconds_total{cpu=\"0\",mode=\"user\"} 12.34",
           "pendra_cpu_seconds_total{cpu=\"0\",mode=\"nice\"} 0.05",
           "pendra_cpu_seconds_total{cpu=\"0\",mode=\"idle\"} 890.12",
           "pendra_cpu_seconds_total{cpu=\"0\",mode=\"iowait\"} 0.07",
           "pendra_cpu_seconds_total{cpu=\"0\",mode=\"steal\"} 0.01",
           "pendra_cpu_seconds_total{cpu=\"1\",mode=\"user\"} 85899345.91",
           "# TYPE pendra_host_info gauge",
           "pendra_host_info{model=\"MacBook Pro\",chip=\"Apple M2 Pro\",os=\"macOS 14.5\",apple_silicon=\"true\"} 1",
           "pendra_fan_speed_rpm{fan=\"0\",name=\"Left\"} 1850.5",
           "pendra_fan_max_speed_rpm{fan=\"1\",name=\"Right\",chip=\"platform_applesmc_768\",sensor=\"fan2\"} 6241",
           "pendra_gpu_utilization_ratio 0.185",
           "pendra_battery_charge_ratio 0.76",
           "pendra_wifi_channel_width_hertz 80000000",
           "pendra_power_watts{domain=\"gpu\"} 1.75",
           "pendra_disk_written_bytes_total 8192",
           "pendra_network_transmit_bytes_total{interface=\"en0\"} 20",
           "pendra_sensor_temperature_celsius{sensor=\"PMU tdie1\"} 49.5",
           "pendra_thermal_throttling 1",
           "pendra_process_energy_joules_total{pid=\"42\"} 1.500000001",
           "pendra_sensor_temperature_celsius{chip=\"platform_coretemp_0\",sensor=\"temp2\",name=\"CPU coretemp "
           "Core 0\"} 51",
           "pendra_fan_speed_rpm{fan=\"1\",name=\"Right\",chip=\"platform_applesmc_768\",sensor=\"fan2\"} 1912",
           "pendra_fan_target_speed_rpm{fan=\"1\",name=\"Right\",chip=\"platform_applesmc_768\",sensor=\"fan2\"} 2500",
           "pendra_fan_manual{fan=\"1\",name=\"Right\",chip=\"platform_applesmc_768\",sensor=\"fan2\"} 1",
           "# TYPE pendra_sensor_chip_info gauge",
           "pendra_sensor_chip_info{chip=\"platform_coretemp_0\",chip_name=\"coretemp\"} 1",
           "pendra_battery_voltage_volts 12.48",
           "pendra_battery_power_watts 11.5",
           "pendra_battery_energy_joules 200000",
           "# TYPE pendra_energy_joules_total counter",
           "pendra_energy_joules_total{domain=\"cpu\"} 483352.001",
           "pendra_energy_joules_total{domain=\"package\"} 900000.5",
       })
    EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
  // A mode the system does not count is no series, never a zero.
  EXPECT_EQ(text.find("cpu=\"1\",mode=\"iowait\""), std::string::npos);
  // Unit lines and the end marker belong to OpenMetrics, so neither may appear in the text format.
  EXPECT_EQ(text.find("# UNIT"), std::string::npos);
  EXPECT_EQ(text.find("# EOF"), std::string::npos);
}

// node_exporter's names and labels in place of ours for the families it
// writes too; the rest keep ours.
TEST(Metrics, NodeCompatibleNamesTheSharedFamiliesAsNodeExporterDoes) {
  MetricsEncoder enc(Names::Node);
  Totals t = fullTotals();
  t.cores->push_back(times(2, {1, 2, 3, 4}));  // a short line of /proc/stat
  const std::string text(enc.encode(fullSnapshot(), t, Format::Prometheus));
  for (const char* line : {
           "# TYPE node_cpu_seconds_total counter",
           "node_cpu_seconds_total{cpu=\"0\",mode=\"user\"} 12.34",
           "node_cpu_seconds_total{cpu=\"0\",mode=\"steal\"} 0.01",
           "node_cpu_seconds_total{cpu=\"2\",mode=\"steal\"} 0.00",  // as node_exporter fills it
           "node_hwmon_temp_celsius{chip=\"hid\",sensor=\"PMU tdie1\"} 49.5",
           "node_hwmon_temp_celsius{chip=\"platform_coretemp_0\",sensor=\"temp2\"} 51",
           "node_hwmon_sensor_label{chip=\"platform_coretemp_0\",sensor=\"temp2\",label=\"Core 0\"} 1",
           "node_hwmon_fan_rpm{chip=\"smc\",sensor=\"fan1\"} 1850.5",
           "node_hwmon_fan_rpm{chip=\"platform_applesmc_768\",sensor=\"fan2\"} 1912",
           "node_hwmon_fan_min_rpm{chip=\"platform_applesmc_768\",sensor=\"fan2\"} 1200",
           "node_hwmon_fan_target_rpm{chip=\"platform_applesmc_768\",sensor=\"fan2\"} 2500",
           "node_hwmon_chip_names{chip=\"platform_applesmc_768\",chip_name=\"applesmc\"} 1",
           "node_memory_MemTotal_bytes 1000",
           "node_memory_MemAvailable_bytes 700",  // the total less what is used
           "node_memory_SwapTotal_bytes 4096",
           "node_memory_SwapFree_bytes 1024",
           "pendra_memory_bytes{state=\"wired\"} 150",  // no family of node_exporter's is the same
       })
    EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
  // These are searched for as substrings, so the TYPE lines of the replaced families must be gone
  // as well. The last entry concerns fan 1: the snapshot has a maximum of 6241 for it, but no
  // maximum may be written under its platform chip.
  for (const char* gone : {"pendra_cpu_seconds_total", "pendra_sensor_temperature", "pendra_fan_speed", "pendra_sensor_chip",
                           "pendra_memory_total_bytes", "pendra_memory_used_bytes", "pendra_swap_used_bytes",
                           "node_hwmon_fan_max_rpm{chip=\"platform"})
    EXPECT_EQ(text.find(gone), std::string::npos) << gone;
}

// OpenMetrics keeps suffixes off the family name: the counter is declared as pendra_cpu_seconds
// while its samples end in _total, and pendra_host is declared with the type info instead of as a
// gauge named pendra_host_info.
TEST(Metrics, OpenMetricsNamesFamiliesWithUnitsAndEnds) {
  MetricsEncoder enc;
  const std::string text(enc.encode(fullSnapshot(), fullTotals(), Format::OpenMetrics));
  for (const char* line : {
           "# TYPE pendra_cpu_seconds counter",
           "# UNIT pendra_cpu_seconds seconds",
           "pendra_cpu_seconds_total{cpu=\"0\",mode=\"system\"} 5.67",
           "# TYPE pendra_host info",
           "# TYPE pendra_fan_speed_rpm gauge",
           "# UNIT pendra_fan_speed_rpm rpm",
       })
    EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
  // With fewer than six characters the subtraction below would wrap around and substr would throw,
  // so the length is settled first.
  ASSERT_GE(text.size(), 6u);
  EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

TEST(Metrics, NoSampleCarriesATimestamp) {
  MetricsEncoder enc;
  for (Format f : {Format::Prometheus, Format::OpenMetrics}) {
    std::istringstream in{std::string(enc.encode(fullSnapshot(), fullTotals(), f))};
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      // After the label set (whose values may hold blanks) comes one value.
      const std::size_t close = line.rfind('}');
      // What is left starts with the blank before the value, as in " 1.5" for pendra_load1. The
      // search from position 1 passes over that blank, so another one would mean a timestamp after
      // the value. A sample without labels is cut at its first blank instead.
      const std::string rest = line.substr(close == std::string::npos ? line.find(' ') : close + 1);
      EXPECT_EQ(rest.find(' ', 1), std::string::npos) << line;
    }
  }
}

// An absent reading is an absent series, never a zero.
TEST(Metrics, AbsentReadingsLeaveNoSeries) {
  Snapshot s;  // what the snapshot holds when nothing could be read
  Totals t;
  MetricsEncoder enc;
  const std::string text(enc.encode(s, t, Format::Prometheus));
  // The entries are prefixes, so pendra_wifi or pendra_battery stands for each family that begins
  // that way. The TYPE lines are searched as well: a family without samples must not even be
  // announced.
  for (const char* family :
       {"pendra_cpu_seconds", "pendra_cpu_logical_processors", "pendra_load1", "pendra_host_uptime_seconds",
        "pendra_cpu_temperature_celsius", "pendra_sensor_temperature_celsius", "pendra_memory_bytes",
        "pendra_memory_used_bytes", "pendra_memory_total_bytes", "pendra_swap_used_bytes", "pendra_gpu",
        "pendra_power_watts", "pendra_disk_read_bytes", "pendra_filesystem", "pendra_network",
        "pendra_wifi", "pendra_battery", "pendra_fan", "pendra_process_energy"})
    EXPECT_EQ(text.find(family), std::string::npos) << family << "\n" << text;
  // Throttling is the exception: it is a plain yes or no, so an empty snapshot still writes it, as
  // 0.
  EXPECT_TRUE(hasLine(text, "pendra_thermal_throttling 0"));
}

// Only the series of the bad value may go. The other fan, the five-minute load and the rest of the
// exposition stay, so one broken reading does not cost the whole scrape.
TEST(Metrics, ReadingsThatAreNotNumbersAreLeftOut) {
  Snapshot s = fullSnapshot();
  s.fans[0].rpm = std::numeric_limits<double>::quiet_NaN();
  s.power.cpuWatts = std::numeric_limits<double>::infinity();
  Totals t = fullTotals();
  t.load = std::array<double, 3>{std::nan(""), 2, 3};
  MetricsEncoder enc;
  const std::string text(enc.encode(s, t, Format::Prometheus));
  for (const char* word : {" nan", " NaN", " inf", " +Inf", " -Inf"}) EXPECT_EQ(text.find(word), std::string::npos);
  EXPECT_EQ(text.find("pendra_fan_speed_rpm{fan=\"0\""), std::string::npos);
  EXPECT_TRUE(hasLine(text, "pendra_fan_speed_rpm{fan=\"1\",name=\"Right\",chip=\"platform_applesmc_768\",sensor=\"fan2\"} 1912"));
  EXPECT_EQ(text.find("pendra_power_watts{domain=\"cpu\""), std::string::npos);
  // With its blank at the end this also matches the TYPE line, so the family's header has to
  // disappear together with its only sample.
  EXPECT_EQ(text.find("pendra_load1 "), std::string::npos);
  EXPECT_TRUE(hasLine(text, "pendra_load5 2"));
}

// Hands out entries just as given, with duplicates and invalid bytes in the names. A JSON
// description could not carry such bytes, since JSON text has to be valid UTF-8.
class ListedInterfaces final : public platform::Interfaces {
 public:
  explicit ListedInterfaces(std::vector<platform::InterfaceEntry> e) : entries_(std::move(e)) {}
  std::optional<std::vector<platform::InterfaceEntry>> list() override { return entries_; }

 private:
  std::vector<platform::InterfaceEntry> entries_;
};

// Two names that read the same once their invalid bytes are replaced would
// be one series twice, which fails a whole scrape.
TEST(Metrics, InterfacesThatReadAlikeAreOneSeries) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Platform p = platform::unavailablePlatform(clock);
  const platform::LinkCounters link{1, 2, std::nullopt, std::nullopt};
  // Five entries become two: the first two names both turn into en followed by U+FFFD, the en0
  // without counters is passed over, and the two equal en0 entries merge into one.
  p.interfaces = std::make_shared<ListedInterfaces>(std::vector<platform::InterfaceEntry>{
      {"en\xff", link}, {"en\xfe", link}, {"en0", std::nullopt}, {"en0", link}, {"en0", link}});
  const Totals t = totalsSample(p, false);
  ASSERT_EQ(t.interfaces.size(), 2u);
  EXPECT_EQ(t.interfaces[0].name, "en\xEF\xBF\xBD");
  EXPECT_EQ(t.interfaces[1].name, "en0");
  // Interfaces are the only thing this platform can read, so the other totals must stay absent.
  EXPECT_FALSE(t.cores || t.load || t.uptimeSec || t.memory || t.swap || t.disk);
}

// A label per process is opt-in; the example machine's processes report
// nanojoules.
TEST(Metrics, ProcessEnergyOnlyWhenAsked) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Platform p =
      pendra::testing::simulatedFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json", clock);
  EXPECT_TRUE(totalsSample(p, false).processes.empty());
  const Totals t = totalsSample(p, true);
  ASSERT_FALSE(t.processes.empty());
  EXPECT_EQ(t.processes.front().pid, 1);
  EXPECT_EQ(t.processes.front().nanojoules, 48211937000u);
  MetricsEncoder enc;
  // The 48211937000 nanojoules are written with nine decimals, closing zeros included.
  EXPECT_TRUE(hasLine(enc.encode(Snapshot{}, t, Format::Prometheus),
                      "pendra_process_energy_joules_total{pid=\"1\"} 48.211937000"));
}

TEST(Metrics, NegotiatesAsPrometheusAsks) {
  // The higher q wins between the two formats: OpenMetrics is taken at 0.5 against 0.4 and loses
  // at 0.2 against 0.9. A q of 0 refuses it, and a q that is no number does not select it either.
  // All else, even an Accept header that names neither format, gets the text format and no error.
  const struct {
    const char* accept;
    Format expected;
  } cases[] = {
      // What Prometheus 2.42 sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
       "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::OpenMetrics},
      {"application/openmetrics-text; version=1.0.0", Format::OpenMetrics},
      {"text/plain;version=0.0.4", Format::Prometheus},
      {"", Format::Prometheus},
      {"*/*", Format::Prometheus},
      {"application/openmetrics-text;q=0.2, text/plain;q=0.9", Format::Prometheus},
      {"application/openmetrics-text;q=0", Format::Prometheus},
      {"application/openmetrics-text;q=bogus", Format::Prometheus},
      {"application/json", Format::Prometheus},
      // Media types are case-insensitive.
      {"Application/OpenMetrics-Text; version=1.0.0", Format::OpenMetrics},
      {"APPLICATION/OPENMETRICS-TEXT;Q=0.5, TEXT/PLAIN;q=0.4", Format::OpenMetrics},
      {",,;;q=,", Format::Prometheus},
  };
  for (const auto& c : cases) EXPECT_EQ(negotiate(c.accept), c.expected) << c.accept;
}

TEST(Metrics, FlagsTakeTheirValues) {
  // The textfile is called 500 on purpose, as a bare number could also be the interval. The flag
  // has to claim it first, which leaves 750 as the interval.
  const Options a = parseArgs({"pendra-sensors", "--watch", "--textfile", "500", "--format", "openmetrics", "750"});
  EXPECT_EQ(a.textfile, "500");  // a value, never an interval
  EXPECT_EQ(a.format, "openmetrics");
  EXPECT_EQ(a.intervalMs, 750);
  EXPECT_TRUE(a.error.empty());
  // A value can also be joined to its flag with an equals sign, and both spellings must give the
  // same options.
  const Options b = parseArgs({"pendra-sensors", "--format=prometheus", "--listen=:9101", "--process-energy"});
  EXPECT_EQ(b.format, "prometheus");
  EXPECT_EQ(b.listen, ":9101");
  EXPECT_TRUE(b.processEnergy);
  // A flag at the end of the line has nothing to take as its value, and that is an error of its
  // own.
  EXPECT_EQ(parseArgs({"pendra-sensors", "--listen"}).error, "--listen needs a value");
}

struct Outcome {
  int status;
  std::string out, err;
};

Outcome run(const std::vector<std::string>& args) {
  auto sim = pendra::testing::simulated("{}");
  Capture out, err;
  // The machine is empty, and the final 2 ends a watched run after two rounds; the streaming test
  // relies on this when it compares the output with two copies of a single run.
  const int status = runCollector(args, sim.p, out.file(), err.file(), [](std::uint32_t) {}, 2);
  return Outcome{status, out.text(), err.text()};
}

TEST(Metrics, CommandLineMistakesAreRefused) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"pendra-sensors", "--format", "xml"}, "--format xml: expected json, prometheus or openmetrics"},
      {{"pendra-sensors", "--format"}, "--format needs a value"},
      {{"pendra-sensors", "--listen", ":1", "--textfile", "x"}, "--listen and --textfile: choose one"},
      {{"pendra-sensors", "--listen", "example.com:80"}, "the address is a dotted IPv4 address or localhost"},
      {{"pendra-sensors", "--listen", "127.0.0.1:80,0.0.0.0:81"}, "the address is a dotted IPv4 address"},
      {{"pendra-sensors", "--listen", "127.0.0.1:80s"}, "the port is a number from 0 to 65535"},
      {{"pendra-sensors", "--listen", "127.0.0.1:70000"}, "the port is a number from 0 to 65535"},
      {{"pendra-sensors", "--listen", "9100"}, "expected ADDR:PORT"},
      // The energy dump still checks what it is given as the format.
      {{"pendra-sensors", "--energy", "--format", "xml"}, "--format xml: expected json"},
      // node_exporter's textfile collector reads the text format only.
      {{"pendra-sensors", "--textfile", "x.prom", "--format", "openmetrics"}, "--textfile writes the text format"},
      {{"pendra-sensors", "--textfile", "x.prom", "--format=json"}, "--textfile writes the text format"},
      // node_exporter would drop its own series for ours.
      {{"pendra-sensors", "--node-compatible", "--textfile", "x.prom"}, "--node-compatible and --textfile"},
      {{"pendra-sensors", "--node-compatible"}, "--node-compatible names metrics"},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    // Status 2 stands for a mistake on the command line. A textfile that cannot be written ends a
    // single run with 1, as TextfileModeWritesTheExposition checks.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The first line feed has to be the last character, so the message is one line and is properly
    // ended.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Metrics, ListenAddresses) {
  std::string error;
  // An address without a host means loopback, so listening on all interfaces has to be asked for
  // with 0.0.0.0. Port 0 is valid and lets the system pick a free port.
  const struct {
    const char* text;
    const char* host;
    std::uint16_t port;
  } cases[] = {{":9101", "127.0.0.1", 9101}, {"localhost:0", "127.0.0.1", 0}, {"0.0.0.0:80", "0.0.0.0", 80},
               {"10.1.2.3:65535", "10.1.2.3", 65535}};
  for (const auto& c : cases) {
    const auto a = parseListenAddress(c.text, error);
    ASSERT_TRUE(a) << c.text << ": " << error;
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->port, c.port);
  }
  // Several of these would pass a lenient number parser: strtoul takes a sign, and 01 could be
  // read as octal. Port and address therefore accept plain decimal digits only.
  for (const char* bad : {"", ":", "1.2.3.4:", ":+80", ":-1", "[::1]:80", "1.2.3:80", "01.2.3.4:80", "h:80"})
    EXPECT_FALSE(parseListenAddress(bad, error)) << bad;
}

TEST(Metrics, StreamsExpositionsOnStandardOutput) {
  const Outcome once = run({"pendra-sensors", "--format", "openmetrics"});
  EXPECT_EQ(once.status, 0);
  // The end marker is six characters long, so its first appearance at this position means that
  // there is exactly one and that nothing follows it.
  EXPECT_EQ(once.out.find("# EOF\n"), once.out.size() - 6);
  const Outcome twice = run({"pendra-sensors", "--watch", "--format", "openmetrics"});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(twice.out, once.out + once.out);  // nothing moves on an empty machine
}

TEST(Metrics, TextfileIsReplacedWhole) {
  TempFolder folder;
  const fs::path dir = folder.path();
  const fs::path file = dir / "pendra.prom";
  { std::ofstream(file) << "old"; }
  // replaceFile returns a message when it fails and nothing when it succeeds, so false is the good
  // outcome here.
  ASSERT_FALSE(replaceFile(file.string(), "pendra_load1 1\n"));
  EXPECT_EQ(read(file), "pendra_load1 1\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // node_exporter reads as a user of its own
  // Nothing else is left in the folder, such as a temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

  // The folder is not created for the caller: a missing one is reported with the system's own
  // message.
  const auto error = replaceFile((dir / "missing" / "pendra.prom").string(), "x");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
  // A path that ends in a slash names a folder and no file, so there is nothing to replace.
  EXPECT_TRUE(replaceFile((dir.string() + "/"), "x"));
}

TEST(Metrics, TextfileModeWritesTheExposition) {
  TempFolder folder;
  const fs::path dir = folder.path();
  const fs::path file = dir / "pendra.prom";
  const Outcome r = run({"pendra-sensors", "--textfile", file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.empty());
  const std::string text = read(file);
  EXPECT_NE(text.find("# TYPE pendra_host_info gauge\n"), std::string::npos) << text;  // the text format
  const Outcome missing = run({"pendra-sensors", "--textfile", (dir / "no" / "x.prom").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos);
  // A stream goes on when the folder is gone, and says so once.
  const Outcome stream = run({"pendra-sensors", "--watch", "0", "--textfile", (dir / "no" / "x.prom").string()});
  EXPECT_EQ(stream.status, 0);
  // First and last appearance are the same when the program's name is printed once. The run makes
  // two rounds and both fail, so a message per round would be caught here.
  EXPECT_EQ(stream.err.find("pendra-sensors:"), stream.err.rfind("pendra-sensors:")) << stream.err;
}

TEST(Metrics, TextfileModeRemovesWhatAStoppedRunLeft) {
  TempFolder folder;
  const fs::path dir = folder.path();
  // Temporary files of an earlier run (a leading dot, the name, six
  // random characters), and files that only look like them.
  const std::vector<std::string> stale = {".pendra.prom.a1B2c3", ".pendra.prom.ZZZZZZ"};
  // Each of these misses the pattern in one way: five random characters, seven of them, another
  // file's name, no leading dot, and no random part at all.
  const std::vector<std::string> kept = {".pendra.prom.a1B2c", ".pendra.prom.a1B2c3d", ".other.prom.a1B2c3",
                                         "pendra.prom.a1B2c3", ".pendra.prom"};
  for (const auto& n : stale) std::ofstream(dir / n) << "x";
  for (const auto& n : kept) std::ofstream(dir / n) << "x";
  // The name does fit the pattern, since dirdir has six letters, so it is only being a folder that
  // keeps it from removal.
  fs::create_directory(dir / ".pendra.prom.dirdir");  // not a file of ours
  const Outcome r = run({"pendra-sensors", "--textfile", (dir / "pendra.prom").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  EXPECT_TRUE(fs::exists(dir / ".pendra.prom.dirdir"));
}

// The program, stopped by each signal it handles at moments all through its
// writing, leaves nothing but the file it writes.
TEST(Metrics, TextfileModeLeavesNoTemporaryFileWhenStopped) {
  TempFolder folder;
  const fs::path dir = folder.path();
  const std::string machine = PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";
  int runs = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    // The wait before the signal grows with i, from 2000 to 2000 + 700 * 24 = 18800 microseconds,
    // so that the signals land at different points of starting and writing. Four signals with 25
    // runs each make 100 runs.
    for (int i = 0; i < 25; ++i, ++runs) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::setenv("PENDRA_MACHINE", machine.c_str(), 1);
        // This runs in the child, which is replaced by the program a moment later. If that fails,
        // it leaves with status 127.
        const std::string path = (dir / "pendra.prom").string();
        ::execl(PENDRA_BINARY_DIR "/pendra-sensors", "pendra-sensors", "--watch", "0", "--textfile", path.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::usleep(static_cast<useconds_t>(2000 + 700 * i));
      ::kill(pid, sig);
      int status = 0;
      // Each child is waited for before the next one starts, so there is never more than one
      // writer, and none is left when the folder is looked at.
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // The process has to die of the signal itself and not exit with a status, so that whoever
      // started it can tell that it was stopped. A program that could not be started fails here
      // too.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "ended as the signal ends it: " << status;
    }
  }
  // The textfile itself may be there or not, because an early signal can come before the first
  // write.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "pendra.prom") left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>()) << "after " << runs << " runs";
}

TEST(Metrics, DocsListExactlyTheFamiliesWritten) {
  // The first column of the families table in docs/metrics.md.
  std::ifstream in(PENDRA_SOURCE_DIR "/docs/metrics.md");
  std::set<std::string> documented, node;
  // Two tables are collected at once. The first flag holds from the Families heading to the next
  // heading of level two or three, the second from the header of the replacement table to the next
  // empty line. While both are set, a row counts for the second.
  bool inTable = false, inNode = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) inTable = line == "## Families";
    if (line.starts_with("### ")) inTable = false;
    if (line.starts_with("| Family (sample name) | In place of")) inNode = true;
    if (inNode && line.empty()) inNode = false;
    if ((!inTable && !inNode) || !line.starts_with("| `")) continue;
    // Starts after the row's leading bar and stops before the next one, which leaves the first
    // column only.
    const std::string cell = line.substr(1, line.find('|', 1) - 1);
    // A cell can name several families, each between two backquotes. The inner search finds the
    // closing quote and the outer one the next opening quote, so a cell with `a`, `b` gives a and
    // then b.
    for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1)) {
      const std::size_t end = cell.find('`', at + 1);
      (inNode ? node : documented).insert(cell.substr(at + 1, end - at - 1));
    }
  }
  const std::vector<std::string> listed = familyNames();
  EXPECT_EQ(documented, std::set<std::string>(listed.begin(), listed.end()));
  // node_exporter's names: the families written in their place.
  std::set<std::string> nodeOnly;
  // Names that both namings share are documented in the first table already, so only those that
  // node_exporter's naming brings in are compared with the second.
  for (const std::string& f : familyNames(Names::Node))
    if (!documented.contains(f)) nodeOnly.insert(f);
  EXPECT_EQ(node, nodeOnly);
  // And the list is what is written: every family of a full exposition.
  MetricsEncoder enc;
  std::istringstream text{std::string(enc.encode(fullSnapshot(), fullTotals(), Format::Prometheus))};
  std::set<std::string> written;
  for (std::string line; std::getline(text, line);)
    if (line.starts_with("# TYPE ")) written.insert(line.substr(7, line.rfind(' ') - 7));
  // A family that is listed but filled by neither fullSnapshot nor fullTotals fails here, so a new
  // family needs a value in one of them.
  EXPECT_EQ(written, std::set<std::string>(listed.begin(), listed.end()));
}

// ---- label values read back by Prometheus's own client library ----------

// Interface and sensor names a kernel or a driver may hand over.
const std::vector<std::string> kHostileNames = {
    "say \"hi\"", "back\\slash", "trailing\\", "line\nfeed", "\\n not a feed", "{braces},=", "tab\there",
    "\xff\xfe invalid", "cut \xe2\x82", "ok \xc3\xbc", "all \"\\\n\x80 of them", " ",
};

// The values go through a real parser and are not compared with escaped text, so a mistake in the
// escaping shows up as a changed name.
TEST(Metrics, HostileLabelValuesReadBackExactly) {
  const auto python = pendra::testing::pythonWithParser();
  if (!python) GTEST_SKIP() << "python3-prometheus-client is not installed";
  Snapshot s;
  Totals t;
  for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
    t.interfaces.push_back({kHostileNames[i], i, i});
    // Every name is used for an interface and for a sensor, in the same order, because the check
    // at the end goes by position.
    t.sensors.push_back({kHostileNames[i], 20.0 + static_cast<double>(i)});
  }
  s.fans.push_back(Fan{kHostileNames[0], 1000, 500, 5000, 0});
  TempFolder folder;
  const fs::path dir = folder.path();
  MetricsEncoder enc;
  for (Format f : {Format::Prometheus, Format::OpenMetrics}) {
    const auto parsed = pendra::testing::parsedExposition(*python, enc.encode(s, t, f), f == Format::OpenMetrics,
                                                          dir);
    std::vector<std::string> interfaces, sensors;
    for (const auto& sample : parsed) {
      if (sample["name"] == "pendra_network_receive_bytes_total") interfaces.push_back(sample["labels"]["interface"]);
      if (sample["name"] == "pendra_sensor_temperature_celsius") sensors.push_back(sample["labels"]["sensor"]);
      if (sample["name"] == "pendra_fan_speed_rpm") {
        EXPECT_EQ(sample["labels"]["name"], kHostileNames[0]);
      }
    }
    // Both lengths are settled before the lists are indexed. They also show that no two of the
    // names were merged into one series.
    ASSERT_EQ(interfaces.size(), kHostileNames.size());
    ASSERT_EQ(sensors.size(), kHostileNames.size());
    for (std::size_t i = 0; i < kHostileNames.size(); ++i) {
      // Invalid bytes arrive as U+FFFD, everything else byte for byte.
      EXPECT_EQ(interfaces[i], platform::toValidUtf8(kHostileNames[i]));
      EXPECT_EQ(sensors[i], platform::toValidUtf8(kHostileNames[i]));
    }
  }
}

}  // namespace
}  // namespace pendra::collector
