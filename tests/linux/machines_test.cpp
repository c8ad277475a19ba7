// Whole snapshots of fixture trees shaped like real machines: a laptop with
// Wi-Fi and a battery, a server with many disks, an Apple-silicon desktop
// with an hwmon fan.

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>

#include "collector/samplers.h"
#include "collector/snapshot.h"
#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcclient.h"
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

std::string fixture(const char* name) { return std::string(PENDRA_SOURCE_DIR) + "/tests/linux/fixtures/" + name; }

struct Machine {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  Platform p;
  collector::SampleState state;
  explicit Machine(const char* name, std::map<std::string, std::string> addresses = {})
      : p(linuxPlatform(fixture(name), clock, [addresses](const std::string& iface) -> std::optional<std::string> {
          const auto it = addresses.find(iface);
          if (it == addresses.end()) return std::nullopt;
          return it->second;
        })) {}
  collector::Snapshot sample() { return collector::snapshot(p, state); }
};

TEST(LaptopMachine, HostIdentity) {
  Machine m("laptop");
  const auto s = m.sample();
  EXPECT_EQ(s.host.model, "Laptop 14 \xEF\xBF\xBD\xEF\xBF\xBD Gen 3");  // invalid bytes as U+FFFD
  EXPECT_EQ(s.host.chip, "Example(R) Core(TM) Ultra 7 Processor");
  EXPECT_EQ(s.host.os, "Debian GNU/Linux 13 (trixie)");
  EXPECT_DOUBLE_EQ(s.host.uptimeSec, 86400.57);
  EXPECT_FALSE(s.host.appleSilicon);
  EXPECT_TRUE(s.temperature.throttling);  // a zone past its passive trip
}

TEST(LaptopMachine, HybridProcessorsAndLoad) {
  Machine m("laptop");
  const auto s = m.sample();
  EXPECT_EQ(s.cpu.cores.size(), 8u);
  EXPECT_EQ(s.cpu.perfCount, 4);
  EXPECT_EQ(s.cpu.effCount, 4);
  EXPECT_DOUBLE_EQ(s.cpu.load, 1.25);
}

TEST(LaptopMachine, MemoryInPagesAsBytes) {
  Machine m("laptop");
  const auto s = m.sample();
  EXPECT_EQ(s.memory.totalBytes, 16013456ull * 1024);
  EXPECT_EQ(s.memory.activeBytes, 5000000ull * 1024);
  EXPECT_EQ(s.memory.wiredBytes, 40000ull * 1024);       // unevictable
  EXPECT_EQ(s.memory.compressedBytes, 81920ull * 1024);  // zswap
  EXPECT_EQ(s.memory.cachedBytes, 4500000ull * 1024);    // file pages
  EXPECT_EQ(s.memory.usedBytes, s.memory.activeBytes + s.memory.wiredBytes + s.memory.compressedBytes);
  EXPECT_EQ(s.memory.swapUsedBytes, 200000ull * 1024);
}

TEST(LaptopMachine, OnlyTheWholePhysicalDiskCounts) {
  Machine m("laptop");
  const auto d = collector::diskCumulative(m.p);
  EXPECT_EQ(d.read, 9000000ull * 512);  // not its partitions, loop0 or dm-0
  EXPECT_EQ(d.written, 5000000ull * 512);
  EXPECT_TRUE(collector::diskSpace(m.p).totalBytes);
}

TEST(LaptopMachine, InterfacesWithDevicesAndSixtyFourBitTotals) {
  Machine m("laptop");
  const auto entries = m.p.interfaces->list();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);  // lo, docker0 and the veth have no device
  EXPECT_EQ((*entries)[0].name, "wlp2s0");
  EXPECT_EQ((*entries)[1].name, "enp0s31f6");
  const auto net = collector::netSample(m.p);
  EXPECT_EQ(net.received, 6442450944ull);  // past 4 GiB, no false wrap
  EXPECT_EQ(net.sent, 1073741824ull);
  EXPECT_EQ(net.iface, "wlp2s0");
}

TEST(LaptopMachine, PrimaryInterfaceRouterAndAddress) {
  Machine m("laptop", {{"wlp2s0", "192.168.1.23"}});
  const auto n = m.sample().network;
  EXPECT_EQ(n.iface, "wlp2s0");
  EXPECT_EQ(n.router, "192.168.1.1");
  EXPECT_EQ(n.ip, "192.168.1.23");
  // Without nl80211 the link is on, with the signal from /proc/net/wireless.
  EXPECT_EQ(n.kind, "wifi");
  EXPECT_EQ(n.rssi, -52);
  EXPECT_FALSE(n.noise);
  EXPECT_EQ(n.ssid, "");
}

TEST(LaptopMachine, ProcessorSensorPreferredOverHotterStorage) {
  Machine m("laptop");
  EXPECT_EQ(hw::hidCelsius(*m.p.hid), 61.5);
  EXPECT_FALSE(hw::smcOpen(*m.p.smc));  // no fans: no SMC
}

TEST(ServerMachine, IdentityWithoutPrettyNameOrThermalZones) {
  Machine m("server");
  const auto s = m.sample();
  EXPECT_EQ(s.host.model, "Rack Server R1");
  EXPECT_EQ(s.host.os, "Example Server Linux 9.4");
  EXPECT_FALSE(s.temperature.throttling);
  EXPECT_EQ(s.cpu.cores.size(), 4u);
  EXPECT_EQ(s.cpu.perfCount, 4);
  EXPECT_EQ(s.cpu.effCount, 0);
  EXPECT_EQ(s.memory.swapUsedBytes, 0u);
  EXPECT_EQ(s.memory.wiredBytes, 64000ull * 1024);  // mlocked where unevictable is missing
  EXPECT_EQ(s.memory.compressedBytes, 2621440u);    // zram's memory, in whole pages
}

TEST(ServerMachine, EveryWholeDiskOnceAndNoStackedDevice) {
  Machine m("server");
  const auto d = collector::diskCumulative(m.p);
  // sda..nvme1n1 read n*1000 and wrote n*2000 sectors (n = 1..8), sdz 8 and 16;
  // partitions, md0, dm-*, zram0 and the malformed line add nothing.
  EXPECT_EQ(d.read, (36000ull + 8) * 512);
  EXPECT_EQ(d.written, (72000ull + 16) * 512);
}

TEST(ServerMachine, BondMembersCountedNotTheBond) {
  Machine m("server", {{"bond0", "10.10.0.5"}});
  const auto net = collector::netSample(m.p);
  EXPECT_EQ(net.received, 7000000000ull);
  EXPECT_EQ(net.sent, 4000000000ull);
  const auto n = m.sample().network;
  EXPECT_EQ(n.iface, "bond0");  // the primary interface is the route's
  EXPECT_EQ(n.router, "10.10.0.1");
  EXPECT_EQ(n.ip, "10.10.0.5");
  EXPECT_EQ(n.kind, "other");
}

TEST(ServerMachine, HwmonFansAsSmcKeys) {
  Machine m("server");
  auto& smc = *m.p.smc;
  const auto conn = hw::smcOpen(smc);
  ASSERT_TRUE(conn);
  EXPECT_EQ(hw::smcNumber(smc, *conn, "FNum"), 3);  // fan5 has a label and no reading
  EXPECT_EQ(hw::smcNumber(smc, *conn, "F0Ac"), 800);
  EXPECT_EQ(hw::smcNumber(smc, *conn, "F0Mn"), 200);
  EXPECT_FALSE(hw::smcNumber(smc, *conn, "F0Mx"));
  EXPECT_EQ(hw::smcNumber(smc, *conn, "F1Mx"), 3000);
  EXPECT_EQ(hw::smcNumber(smc, *conn, "F2Ac"), 1200);
  EXPECT_FALSE(hw::smcNumber(smc, *conn, "F3Ac"));
  EXPECT_FALSE(hw::smcNumber(smc, *conn, "TC0P"));  // temperatures come from hwmon as HID
  const std::array<std::uint8_t, 4> target{};
  EXPECT_FALSE(hw::smcWrite(smc, *conn, "F0Tg", target, std::nullopt));  // no fan control here
  smc.close(*conn);
  EXPECT_EQ(hw::hidCelsius(*m.p.hid), 55.125);
}

TEST(AppleSiliconDesktop, DeviceTreeIdentityAndCapacities) {
  Machine m("minifan");
  const auto s = m.sample();
  EXPECT_EQ(s.host.model, "Apple Mac mini (M2, 2023)");
  EXPECT_TRUE(s.host.appleSilicon);
  EXPECT_EQ(s.host.chip, "");  // the kernel names no brand
  EXPECT_EQ(s.host.os, "");    // os-release names no system
  EXPECT_EQ(s.cpu.perfCount, 4);
  EXPECT_EQ(s.cpu.effCount, 4);
  EXPECT_EQ(s.memory.swapUsedBytes, 3000000ull * 1024);
  EXPECT_EQ(s.network.iface, "");
  EXPECT_EQ(s.network.kind, "");
}

TEST(AppleSiliconDesktop, FanAndSensorNames) {
  Machine m("minifan");
  const auto conn = hw::smcOpen(*m.p.smc);
  ASSERT_TRUE(conn);
  EXPECT_EQ(hw::smcNumber(*m.p.smc, *conn, "FNum"), 1);
  EXPECT_EQ(hw::smcNumber(*m.p.smc, *conn, "F0Ac"), 1450);
  EXPECT_EQ(hw::smcNumber(*m.p.smc, *conn, "F0Mn"), 1000);
  EXPECT_EQ(hw::smcNumber(*m.p.smc, *conn, "F0Mx"), 3800);
  const auto client = m.p.hid->createClient();
  ASSERT_TRUE(client);
  const auto services = m.p.hid->copyServices(*client);
  ASSERT_TRUE(services);
  ASSERT_EQ(services->size(), 3u);
  EXPECT_EQ(*(*services)[0]->product->asText(), "macsmc_hwmon SoC Die \xEF\xBF\xBD(");
  EXPECT_EQ(hw::hidCelsius(*m.p.hid), 48.25);
}

TEST(CpuOverTime, SecondSampleMeasuresTheTicksBetween) {
  // Two readings of the same tree differ by nothing: every core at 0, and the
  // ticks parsed once more give the same 32-bit values (cpu3 wrapped).
  Machine m("laptop");
  m.sample();
  m.clock->advance(1.0);
  const auto s = m.sample();
  ASSERT_EQ(s.cpu.cores.size(), 8u);
  for (double c : s.cpu.cores) EXPECT_EQ(c, 0);
  EXPECT_EQ(s.network.downBps, 0);
}

TEST(MissingTree, EverySourceAnswersNotAvailable) {
  Machine m("does-not-exist");
  const auto s = m.sample();
  EXPECT_TRUE(s.cpu.cores.empty());
  EXPECT_EQ(s.memory.totalBytes, 0u);
  EXPECT_EQ(s.host.os, "");
  EXPECT_EQ(s.host.model, "");
  EXPECT_EQ(s.host.uptimeSec, 0);
  EXPECT_FALSE(s.disk.totalBytes);
  EXPECT_EQ(s.network.iface, "");
  EXPECT_FALSE(m.p.wifi->defaultInterface());
}

TEST(LaptopBattery, RecordFromTheSystemBatteryNotThePeripheral) {
  Machine m("laptop");
  const auto b = m.sample().battery;
  ASSERT_TRUE(b);
  EXPECT_EQ(b->charge, 76);
  EXPECT_EQ(b->health, 87);  // 45 of 52 Wh design capacity
  EXPECT_FALSE(b->charging);
  EXPECT_EQ(b->cycles, 312);
  EXPECT_EQ(b->condition, "Normal");
}

TEST(LaptopBattery, DischargePowerStandsInForTheMachine) {
  Machine m("laptop");
  const auto watts = collector::batteryDischargeWatts(m.p);
  ASSERT_TRUE(watts);
  // 9.8 W as the kernel reports it, through milliamperes and millivolts.
  EXPECT_NEAR(*watts, 9.8, 0.01);
  EXPECT_NEAR(m.sample().power.watts.value_or(0), 9.8, 0.01);
}

TEST(Batteries, DescriptionAndControllerFromReadings) {
  struct Case {
    const char* name;
    BatteryReadings r;
    bool external;
    std::optional<std::int64_t> charge, health, milliamps;
    bool charging;
    const char* verdict;  // empty: none
  };
  BatteryReadings charging;
  charging.status = "Charging";
  charging.chargeNow = 2000000;
  charging.chargeFull = 4000000;
  charging.chargeFullDesign = 5000000;
  charging.currentNow = -1500000;  // this driver's sign says nothing
  charging.voltageNow = 12000000;
  charging.health = "Good";
  BatteryReadings unknown;
  unknown.status = "Discharging";
  unknown.capacity = 50;
  unknown.currentNow = 800000;
  unknown.voltageNow = 11500000;
  unknown.health = "Unknown";
  BatteryReadings absurd;  // figures no battery gives, beyond 64 bits once scaled
  absurd.status = "Discharging";
  absurd.chargeNow = std::numeric_limits<std::int64_t>::max();
  absurd.chargeFull = 1;
  absurd.powerNow = std::numeric_limits<std::int64_t>::max();
  absurd.voltageNow = 1;
  const Case cases[] = {
      {"ChargeCountedChargingWithVerdict", charging, true, 50, 80, 1500, true, "Good"},
      {"CapacityGivenDischarging", unknown, false, 50, std::nullopt, -800, false, ""},
      {"FiguresBeyondAnyNumberAreAbsent", absurd, false, std::nullopt, std::nullopt, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    const Dict d = batteryDescription(powersource::kInternalBattery, c.r);
    auto num = [](const Dict& dict, const char* key) -> std::optional<std::int64_t> {
      const Value* v = dict.find(key);
      return v && v->asSigned() ? std::optional<std::int64_t>(*v->asSigned()) : std::nullopt;
    };
    EXPECT_EQ(num(d, powersource::kCurrentCapacity), c.charge) << c.name;
    EXPECT_EQ(num(d, powersource::kMaxCapacity), c.health) << c.name;
    EXPECT_EQ(*d.find(powersource::kIsCharging)->asBool(), c.charging) << c.name;
    const Value* verdict = d.find(powersource::kBatteryHealth);
    EXPECT_EQ(verdict ? *verdict->asText() : "", c.verdict) << c.name;
    const Dict props = batteryControllerProperties(c.r, c.external);
    EXPECT_EQ(num(props, "InstantAmperage"), c.milliamps) << c.name;
    EXPECT_EQ(*props.find("ExternalConnected")->asBool(), c.external) << c.name;
  }
}

TEST(ServerMachine, NoBatteryNoRecord) {
  Machine m("server");
  EXPECT_FALSE(m.sample().battery);
  EXPECT_FALSE(collector::batteryDischargeWatts(m.p));
}

TEST(ServerMachine, SnapshotFansAndTemperature) {
  Machine m("server");
  const auto s = m.sample();
  ASSERT_EQ(s.fans.size(), 3u);
  const char* names[] = {"Left", "Right", "Fan 3"};
  const double rpm[] = {800, 1500, 1200}, lo[] = {200, 300, 1200}, hi[] = {5100, 3000, 5100};  // defaults where hwmon has none
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.fans[i].name, names[i]);
    EXPECT_EQ(s.fans[i].rpm, rpm[i]);
    EXPECT_EQ(s.fans[i].minRpm, lo[i]);
    EXPECT_EQ(s.fans[i].maxRpm, hi[i]);
  }
  EXPECT_EQ(s.temperature.celsius, 55.125);
}

TEST(LaptopMachine, SnapshotTemperatureWithoutFans) {
  Machine m("laptop");
  const auto s = m.sample();
  EXPECT_TRUE(s.fans.empty());
  EXPECT_EQ(s.temperature.celsius, 61.5);
}

}  // namespace
}  // namespace pendra::platform::kernel
