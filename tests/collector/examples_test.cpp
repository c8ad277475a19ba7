// The example machines, sampled twice one second apart, show the rates their
// descriptions give.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "collector/json.h"
#include "collector/snapshot.h"
#include "hw/hid.h"
#include "platform/sim/machine.h"
#include "tests/support/examples.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using nlohmann::json;

// The expected figures and the simulated platform both come from this one path, so a test compares
// the sampler with the very description that drove it.
std::string path(const std::string& machine) { return testing::exampleMachinePath(machine); }

json description(const std::string& machine) {
  std::ifstream in(path(machine));
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be opened leaves the text empty, and json::parse throws on empty or
  // malformed text, so a missing description ends the test with an exception and never turns into
  // rates of zero.
  return json::parse(text.str());
}

// Busy share of all processors together, from the described tick rates.
double describedCpuPercent(const json& d) {
  double busy = 0, n = 0;
  for (const auto& p : d["hostStats"]["processors"]) {
    const double count = p.value("count", 1.0);
    const double user = p["user"], system = p["system"], idle = p["idle"], nice = p.value("nice", 0.0);
    // One entry can stand for several processors through its count, so its share is weighted by
    // it. Eight processors at user 20, system 10 and idle 70 are 30 percent busy; with four more
    // at 15 percent the machine shows (8 * 30 + 4 * 15) / 12 = 25. A missing nice counts as 0, but
    // the other three rates have no default.
    busy += count * (user + system + nice) / (user + system + idle + nice) * 100;
    n += count;
  }
  // With no processors this is 0 / 0, which is not a number, and the range checks in the test then
  // fail because comparisons with it are false.
  return busy / n;
}

// Bytes per second of the counted interfaces.
std::pair<double, double> describedNetRates(const json& d) {
  double rx = 0, tx = 0;
  for (const auto& e : d["interfaces"]) {
    const std::string name = e["name"];
    // The tunnels and awdl are matched by prefix, so utun3 is passed over as utun0 is, while lo0
    // must match whole. An entry without a link has no rates to add.
    if (name == "lo0" || name.starts_with("utun") || name.starts_with("awdl") || !e.contains("link")) continue;
    rx += e["link"].value("rxPerSecond", 0.0);
    tx += e["link"].value("txPerSecond", 0.0);
  }
  return {rx, tx};
}

std::pair<double, double> describedDiskRates(const json& d) {
  double read = 0, written = 0;
  for (const auto& e : d["registry"]) {
    // Each block storage driver adds to the sum, so two drives reading 1000 and 500 bytes per
    // second are expected to show as 1500.
    if (e["class"] != "IOBlockStorageDriver") continue;
    const json& stats = e["properties"]["Statistics"];
    read += stats["Bytes (Read)"]["$counter"]["perSecond"].get<double>();
    written += stats["Bytes (Write)"]["$counter"]["perSecond"].get<double>();
  }
  return {read, written};
}

void expectWithin5Percent(double actual, double expected, const char* what) {
  // Without this check an expected rate of 0 would make the tolerance 0 as well, and a sampler
  // that reads nothing would pass. With an expected 2000, the next line accepts 1900 to 2100.
  EXPECT_GT(expected, 0) << what;
  EXPECT_NEAR(actual, expected, 0.05 * expected) << what;
}

struct TwoSnapshots {
  Snapshot first, second;
  std::string secondLine;
};

TwoSnapshots sampleTwice(const std::string& machine) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto p = testing::simulatedFile(path(machine), clock);
  // The same state has to go to both calls, since a rate needs the earlier sample to compare with.
  // A fresh state for the second call would give another first snapshot, whose rates are 0.
  SampleState state;
  TwoSnapshots out;
  out.first = snapshot(p, state);
  // One second on the manual clock makes the growth of a counter equal to its rate per second, and
  // the test does not have to wait for it.
  clock->advance(1.0);
  out.second = snapshot(p, state);
  SnapshotEncoder enc;
  const auto line = enc.encode(out.second);
  EXPECT_TRUE(line.has_value());
  // The line is kept as a string of its own, because the encoder is gone once this function
  // returns. When encoding failed, the string stays empty and the failure is already recorded.
  if (line) out.secondLine = std::string(*line);
  return out;
}

class ExampleMachine : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleMachine, SecondSnapshotShowsTheDescribedRates) {
  const json d = description(GetParam());
  const TwoSnapshots s = sampleTwice(GetParam());

  EXPECT_EQ(s.first.cpu.percent, 0);
  EXPECT_EQ(s.first.network.downBps, 0);
  EXPECT_EQ(s.first.disk.readBps, 0);

  const double cpu = describedCpuPercent(d);
  // These two bounds check the description and not the sampler: a machine file whose processors
  // are not 20 to 40 percent busy fails here.
  EXPECT_GE(cpu, 20);
  EXPECT_LE(cpu, 40);
  expectWithin5Percent(s.second.cpu.percent, cpu, "cpu percent");
  const auto [rx, tx] = describedNetRates(d);
  expectWithin5Percent(s.second.network.downBps, rx, "downBps");
  expectWithin5Percent(s.second.network.upBps, tx, "upBps");
  const auto [read, written] = describedDiskRates(d);
  expectWithin5Percent(s.second.disk.readBps, read, "readBps");
  expectWithin5Percent(s.second.disk.writeBps, written, "writeBps");

  EXPECT_GT(s.second.memory.usedBytes, 0u);
  EXPECT_TRUE(s.second.disk.freeBytes);
  EXPECT_TRUE(s.second.disk.totalBytes);
  EXPECT_GT(s.second.cpu.load, 0);
  EXPECT_EQ(s.second.network.iface, "en0");
  EXPECT_FALSE(s.second.network.ip.empty());
  EXPECT_FALSE(s.second.network.router.empty());
}

INSTANTIATE_TEST_SUITE_P(All, ExampleMachine, ::testing::ValuesIn(testing::exampleMachines()),
                         [](const auto& c) {
                           std::string n = c.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so macbook-pro-m2 has to become macbook_pro_m2.
                           for (char& ch : n) ch = ch == '-' ? '_' : ch;
                           return n;
                         });

TEST(ExampleMachines, MacBookProM2) {
  const Snapshot s = sampleTwice("macbook-pro-m2").second;
  EXPECT_EQ(s.cpu.cores.size(), 12u);
  EXPECT_EQ(s.cpu.perfCount, 8);
  EXPECT_EQ(s.cpu.effCount, 4);
  for (const double c : s.cpu.cores) EXPECT_GT(c, 0);
  EXPECT_EQ(s.network.kind, "wifi");
  EXPECT_EQ(s.network.band, "5 GHz");
  EXPECT_EQ(s.network.channelWidthMHz, 80);
  EXPECT_EQ(s.network.phy, "Wi-Fi 6");
  EXPECT_FALSE(s.network.ssid.empty());
  EXPECT_TRUE(s.network.rssi);
}

TEST(ExampleMachines, IMacIntelIsWiredWithoutWifiFields) {
  const TwoSnapshots t = sampleTwice("imac-intel");
  const Snapshot& s = t.second;
  EXPECT_EQ(s.cpu.cores.size(), 16u);
  // Without efficiency cores all sixteen count as performance cores, so the two counts still add
  // up to the number of cores.
  EXPECT_EQ(s.cpu.perfCount, 16);
  EXPECT_EQ(s.cpu.effCount, 0);
  EXPECT_EQ(s.network.kind, "ethernet");
  const json line = json::parse(t.secondLine)["network"];
  // On a wired machine the numeric Wi-Fi fields are missing from the line, while the text fields
  // checked below stay in it as empty strings.
  for (const char* key : {"rssi", "noise", "txMbps", "channel", "channelWidthMHz"}) EXPECT_FALSE(line.contains(key)) << key;
  EXPECT_EQ(line["ssid"], "");
  EXPECT_EQ(line["band"], "");
  EXPECT_EQ(line["phy"], "");
}

TEST(ExampleMachines, MacBookAirM1) {
  const Snapshot s = sampleTwice("macbook-air-m1").second;
  EXPECT_EQ(s.cpu.cores.size(), 8u);
  EXPECT_EQ(s.cpu.perfCount, 4);
  EXPECT_EQ(s.cpu.effCount, 4);
  EXPECT_EQ(s.network.kind, "wifi");
  EXPECT_EQ(s.network.band, "2.4 GHz");
}

TEST(ExampleMachines, MacBookProM2FansTemperatureBatteryPowerAndGpu) {
  const TwoSnapshots t = sampleTwice("macbook-pro-m2");
  const Snapshot& s = t.second;
  ASSERT_EQ(s.fans.size(), 2u);
  EXPECT_EQ(s.fans[0].name, "Left");
  EXPECT_EQ(s.fans[1].name, "Right");
  for (const Fan& f : s.fans) {
    EXPECT_GE(f.rpm, f.minRpm) << f.name;
    EXPECT_LE(f.rpm, f.maxRpm) << f.name;
    EXPECT_LT(f.minRpm, f.maxRpm) << f.name;
  }
  EXPECT_TRUE(s.temperature.celsius);
  ASSERT_TRUE(s.battery);
  EXPECT_EQ(s.battery->charge, 76);
  EXPECT_EQ(s.battery->condition, "Normal");
  EXPECT_TRUE(s.power.watts);
  EXPECT_TRUE(s.power.cpuWatts);
  EXPECT_TRUE(s.power.gpuWatts);
  EXPECT_TRUE(s.gpu.percent);
  EXPECT_EQ(s.gpu.cores, 19);
  const json line = json::parse(t.secondLine);
  for (const char* key : {"watts", "cpuWatts", "gpuWatts"}) EXPECT_TRUE(line["power"].contains(key)) << key;
  EXPECT_TRUE(line["gpu"].contains("percent"));
  EXPECT_TRUE(line["gpu"].contains("cores"));
  EXPECT_TRUE(line.contains("battery"));
}

TEST(ExampleMachines, IMacIntelHasNoBatteryAndOneFan) {
  const TwoSnapshots t = sampleTwice("imac-intel");
  const json line = json::parse(t.secondLine);
  EXPECT_FALSE(line.contains("battery"));
  ASSERT_EQ(line["fans"].size(), 1u);
  EXPECT_EQ(line["fans"][0]["name"], "Left");
  // A desktop without a whole-machine key: the processor and graphics parts add up.
  const Power& w = t.second.power;
  // The three readings are optional, so the test must stop here if one is absent, before the sum
  // dereferences them.
  ASSERT_TRUE(w.watts && w.cpuWatts && w.gpuWatts);
  EXPECT_DOUBLE_EQ(*w.watts, *w.cpuWatts + *w.gpuWatts);
  EXPECT_TRUE(t.second.temperature.celsius);
}

TEST(ExampleMachines, MacBookAirM1IsFanlessWithAHidTemperature) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto p = testing::simulatedFile(path("macbook-air-m1"), clock);
  SampleState state;
  clock->advance(3.0);
  const Snapshot s = snapshot(p, state);
  SnapshotEncoder enc;
  const auto line = enc.encode(s);
  ASSERT_TRUE(line);
  const json j = json::parse(std::string(*line));
  ASSERT_TRUE(j["fans"].is_array());
  EXPECT_TRUE(j["fans"].empty());
  // The clock has not moved since the snapshot, so this asks the sensors about the same moment and
  // the two values can be compared exactly.
  const auto hid = hw::hidCelsius(*p.hid);
  ASSERT_TRUE(hid);
  ASSERT_TRUE(s.temperature.celsius);
  EXPECT_EQ(*s.temperature.celsius, *hid);
  EXPECT_TRUE(s.battery);
}

}  // namespace
}  // namespace pendra::collector
