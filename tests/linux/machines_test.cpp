// Whole snapshots of fixture trees shaped like real machines: a laptop with
// Wi-Fi and a battery, a server with many disks, an Apple-silicon desktop
// with an hwmon fan.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
#include "tests/linux/fixturetree.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::kernel {
namespace {

struct Machine {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  Platform p;
  collector::SampleState state;
  explicit Machine(const char* name, std::map<std::string, std::string> addresses = {})
      : p(linuxPlatform(testing::fixturePath(name), clock, [addresses](const std::string& iface) -> std::optional<std::string> {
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
  const std::uint64_t page = *m.p.hostStats->kernelPageSize();
  EXPECT_EQ(s.memory.totalBytes, 16013456ull * 1024);
  EXPECT_EQ(s.memory.usedBytes, (16013456ull - 10234567) * 1024 / page * page);  // total less available
  EXPECT_EQ(s.memory.wiredBytes, 40000ull * 1024);       // unevictable
  EXPECT_EQ(s.memory.compressedBytes, 81920ull * 1024);  // zswap
  EXPECT_EQ(s.memory.activeBytes, s.memory.usedBytes - s.memory.wiredBytes - s.memory.compressedBytes);
  EXPECT_EQ(s.memory.cachedBytes, 4500000ull * 1024);    // file pages
  EXPECT_EQ(s.memory.swapUsedBytes, 200000ull * 1024);
}

// cores[i] is processor i whichever processors are online, and a counter
// that went down (iowait may) is no change, never a wrap of 32 bits.
TEST(LinuxProcessors, EachFigureInItsProcessorsPlace) {
  const testing::TempFolder root;
  std::filesystem::create_directories(root.file("proc"));
  Platform p = linuxPlatform(root.path(), std::make_shared<ManualClock>(100.0), nullptr);
  std::vector<collector::CoreSample> prev;
  const auto sample = [&](const char* stat) {
    std::ofstream(root.file("proc/stat")) << stat;
    return collector::cpuSample(p, prev);
  };
  sample("cpu0 100 0 100 1000 0 0 0\ncpu1 100 0 100 1000 0 0 0\ncpu2 100 0 100 1000 0 0 0\n"
         "cpu3 100 0 100 1000 0 0 0\n");
  // Processor 0: user and system 20 each, idle with iowait 10 less. Processor
  // 2 went offline.
  const auto second = sample("cpu0 120 0 120 990 0 0 0\ncpu1 150 0 100 1050 0 0 0\ncpu3 100 0 100 1100 0 0 0\n");
  EXPECT_EQ(second.cores, (std::vector<double>{100, 50, 0, 0}));
  EXPECT_DOUBLE_EQ(second.user, (50.0 + 50) / 4);
  EXPECT_DOUBLE_EQ(second.sys, 50.0 / 4);
  EXPECT_DOUBLE_EQ(second.percent, (100.0 + 50) / 4);
  // Processor 2 back, idle since it was last seen; processor 1 offline.
  const auto third = sample("cpu0 130 0 130 1010 0 0 0\ncpu2 100 0 100 1100 0 0 0\ncpu3 200 0 100 1100 0 0 0\n");
  EXPECT_EQ(third.cores, (std::vector<double>{50, 0, 0, 100}));
}

// A rate is only measured between two readings of the same interface or
// disk: a counter file that cannot be read or a default
// route that moves to another interface gives no rate for that sample,
// never a lifetime counter over one interval.
TEST(LinuxRates, OnlyBetweenTwoReadingsOfTheSameSource) {
  const testing::TempFolder root;
  namespace fs = std::filesystem;
  fs::create_directories(root.file("proc/net"));
  fs::create_directories(root.file("sys/class/net"));
  fs::create_directories(root.file("sys/block"));
  fs::create_directories(root.file("sys/devices/pci0000:00/0000:00:17.0/block/sda"));
  fs::create_symlink("../devices/pci0000:00/0000:00:17.0/block/sda", root.file("sys/block/sda"));
  auto clock = std::make_shared<ManualClock>(100.0);
  Platform p = linuxPlatform(root.path(), clock, nullptr);
  collector::SampleState state;
  const std::uint64_t lifetime = 160000000000;  // bytes since boot
  const auto netdev = [&](const char* name, std::uint64_t rx, std::uint64_t tx) {
    const std::string dir = root.file("sys/class/net/" + std::string(name) + "/statistics/");
    fs::create_directories(dir);
    std::ofstream(dir + "rx_bytes") << rx << "\n";
    std::ofstream(dir + "tx_bytes") << tx << "\n";
  };
  const auto route = [&](const char* name) {
    std::ofstream(root.file("proc/net/route")) << "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n"
                                                << name << "\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\n";
  };
  const std::string sdaStat = root.file("sys/devices/pci0000:00/0000:00:17.0/block/sda/stat");
  const auto disk = [&](std::uint64_t readSectors) {
    std::ofstream(sdaStat) << "1 0 " << readSectors << " 1 1 0 8 1 0 1 1\n";
  };
  struct Rates {
    double down, up, read;
    bool operator==(const Rates&) const = default;
  };
  const auto sample = [&] {
    clock->advance(1);
    const auto s = collector::snapshot(p, state);
    return Rates{s.network.downBps, s.network.upBps, s.disk.readBps};
  };
  route("eth0");
  netdev("eth0", lifetime, lifetime);
  disk(lifetime / 512);
  EXPECT_EQ(sample(), (Rates{0, 0, 0}));
  netdev("eth0", lifetime + 1000, lifetime + 500);
  disk(lifetime / 512 + 2);
  EXPECT_EQ(sample(), (Rates{1000, 500, 1024}));
  // Neither file gives the source: no rate, and no reference.
  std::ofstream(root.file("sys/class/net/eth0/statistics/rx_bytes")).flush();  // empty
  std::ofstream(sdaStat).flush();
  EXPECT_EQ(sample(), (Rates{0, 0, 0}));
  netdev("eth0", lifetime + 3000, lifetime + 1500);
  disk(lifetime / 512 + 10);
  EXPECT_EQ(sample(), (Rates{0, 0, 0}));
  netdev("eth0", lifetime + 4000, lifetime + 1600);
  disk(lifetime / 512 + 12);
  EXPECT_EQ(sample(), (Rates{1000, 100, 1024}));
  // The default route moves to an interface that has carried much.
  route("wlan0");
  netdev("wlan0", 4 * lifetime, lifetime);
  EXPECT_EQ(sample(), (Rates{0, 0, 0}));
  netdev("wlan0", 4 * lifetime + 64, lifetime + 32);
  EXPECT_EQ(sample(), (Rates{64, 32, 0}));
}

// Used memory is what programs cannot have without swapping: it moves with
// the memory programs touch, wherever the kernel lists their pages, and not
// with the page cache that reading files fills.
TEST(LinuxMemory, UsedIsTotalLessAvailable) {
  struct Case {
    const char* name;
    const char* meminfo;
    const char* minFreeKb;  // proc/sys/vm/min_free_kbytes, or none
    std::uint64_t usedKb, cachedKb;
  };
  const Case cases[] = {
      // 6 GiB of fresh anonymous memory, on the inactive list, little cache.
      {"much anonymous memory",
       "MemTotal: 16777216 kB\nMemFree: 9437184 kB\nMemAvailable: 9961472 kB\nActive: 1048576 kB\n"
       "Inactive: 6291456 kB\nActive(anon): 524288 kB\nInactive(anon): 6029312 kB\nActive(file): 524288 kB\n"
       "Inactive(file): 262144 kB\nUnevictable: 0 kB\nMlocked: 0 kB\n",
       nullptr, 16777216 - 9961472, 786432},
      // A 4 GiB file read twice: all cache, almost all of it available.
      {"much cache",
       "MemTotal: 16777216 kB\nMemFree: 8388608 kB\nMemAvailable: 12582912 kB\nActive: 5242880 kB\n"
       "Inactive: 1048576 kB\nActive(anon): 524288 kB\nInactive(anon): 262144 kB\nActive(file): 4718592 kB\n"
       "Inactive(file): 786432 kB\nUnevictable: 4096 kB\n",
       nullptr, 16777216 - 12582912, 5505024},
      // A kernel before MemAvailable: free above the low watermark (5/4 of
      // 65536 kB), and the page cache and reclaimable slab less the watermark.
      {"estimated where MemAvailable is missing",
       "MemTotal: 8388608 kB\nMemFree: 1048576 kB\nActive: 3145728 kB\nActive(file): 2097152 kB\n"
       "Inactive(file): 1048576 kB\nSReclaimable: 262144 kB\n",
       "65536\n", 8388608 - (1048576 - 81920 + 3145728 - 81920 + 262144 - 81920), 3145728},
      // Available beyond the total is a kernel's rounding, not negative use.
      {"available above the total",
       "MemTotal: 1048576 kB\nMemFree: 1048576 kB\nMemAvailable: 1049600 kB\nActive(file): 4 kB\n", nullptr, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempFolder root;
    std::filesystem::create_directories(root.file("proc/sys/vm"));
    std::ofstream(root.file("proc/meminfo")) << c.meminfo;
    if (c.minFreeKb) std::ofstream(root.file("proc/sys/vm/min_free_kbytes")) << c.minFreeKb;
    Platform p = linuxPlatform(root.path(), std::make_shared<ManualClock>(100.0), nullptr);
    const std::uint64_t page = *p.hostStats->kernelPageSize();
    const auto whole = [&](std::uint64_t kb) { return kb * 1024 / page * page; };
    const collector::Memory mem = collector::memorySample(p);
    EXPECT_EQ(mem.usedBytes, whole(c.usedKb));
    EXPECT_EQ(mem.cachedBytes, whole(c.cachedKb));
    EXPECT_EQ(mem.usedBytes, mem.activeBytes + mem.wiredBytes + mem.compressedBytes);
    EXPECT_LE(mem.usedBytes + mem.cachedBytes, mem.totalBytes);
  }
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

// An interface whose name is not UTF-8 is shown with U+FFFD, and its
// address asked of the kernel under the name the kernel knows.
TEST(LinuxNetwork, AddressOfAnInterfaceWhoseNameIsNotUtf8) {
  const testing::TempFolder root;
  std::filesystem::create_directories(root.file("proc/net"));
  std::ofstream(root.file("proc/net/route"))
      << "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      << "en\xff" "0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  std::vector<std::string> asked;
  Platform p = linuxPlatform(root.path(), std::make_shared<ManualClock>(100.0),
                             [&](const std::string& iface) -> std::optional<std::string> {
                               asked.push_back(iface);
                               if (iface == "en\xff" "0") return "10.0.0.5";
                               return std::nullopt;
                             });
  collector::SampleState state;
  const auto n = collector::snapshot(p, state).network;
  EXPECT_EQ(n.iface, "en\xEF\xBF\xBD" "0");
  EXPECT_EQ(n.router, "192.168.1.1");
  EXPECT_EQ(n.ip, "10.0.0.5");
  EXPECT_EQ(asked, std::vector<std::string>{"en\xff" "0"});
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
