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
#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

using nlohmann::json;

std::string path(const std::string& machine) {
  return std::string(PENDRA_SOURCE_DIR) + "/examples/machines/" + machine + ".json";
}

json description(const std::string& machine) {
  std::ifstream in(path(machine));
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// Busy share of all processors together, from the described tick rates.
double describedCpuPercent(const json& d) {
  double busy = 0, n = 0;
  for (const auto& p : d["hostStats"]["processors"]) {
    const double count = p.value("count", 1.0);
    const double user = p["user"], system = p["system"], idle = p["idle"], nice = p.value("nice", 0.0);
    busy += count * (user + system + nice) / (user + system + idle + nice) * 100;
    n += count;
  }
  return busy / n;
}

// Bytes per second of the counted interfaces.
std::pair<double, double> describedNetRates(const json& d) {
  double rx = 0, tx = 0;
  for (const auto& e : d["interfaces"]) {
    const std::string name = e["name"];
    if (name == "lo0" || name.starts_with("utun") || name.starts_with("awdl") || !e.contains("link")) continue;
    rx += e["link"].value("rxPerSecond", 0.0);
    tx += e["link"].value("txPerSecond", 0.0);
  }
  return {rx, tx};
}

std::pair<double, double> describedDiskRates(const json& d) {
  double read = 0, written = 0;
  for (const auto& e : d["registry"]) {
    if (e["class"] != "IOBlockStorageDriver") continue;
    const json& stats = e["properties"]["Statistics"];
    read += stats["Bytes (Read)"]["$counter"]["perSecond"].get<double>();
    written += stats["Bytes (Write)"]["$counter"]["perSecond"].get<double>();
  }
  return {read, written};
}

void expectWithin5Percent(double actual, double expected, const char* what) {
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
  SampleState state;
  TwoSnapshots out;
  out.first = snapshot(p, state);
  clock->advance(1.0);
  out.second = snapshot(p, state);
  SnapshotEncoder enc;
  const auto line = enc.encode(out.second);
  EXPECT_TRUE(line.has_value());
  if (line) out.secondLine = std::string(*line);
  return out;
}

class ExampleMachine : public ::testing::TestWithParam<const char*> {};

TEST_P(ExampleMachine, SecondSnapshotShowsTheDescribedRates) {
  const json d = description(GetParam());
  const TwoSnapshots s = sampleTwice(GetParam());

  EXPECT_EQ(s.first.cpu.percent, 0);
  EXPECT_EQ(s.first.network.downBps, 0);
  EXPECT_EQ(s.first.disk.readBps, 0);

  const double cpu = describedCpuPercent(d);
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

INSTANTIATE_TEST_SUITE_P(All, ExampleMachine, ::testing::Values("macbook-pro-m2", "imac-intel", "macbook-air-m1"),
                         [](const auto& c) {
                           std::string n = c.param;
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
  EXPECT_EQ(s.cpu.perfCount, 16);
  EXPECT_EQ(s.cpu.effCount, 0);
  EXPECT_EQ(s.network.kind, "ethernet");
  const json line = json::parse(t.secondLine)["network"];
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

}  // namespace
}  // namespace pendra::collector
