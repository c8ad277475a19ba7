// The per-device counters: which interfaces and disks are read, and that a
// device that appears or goes between samples is picked up at the next one.
// Each test copies a fixture tree into a folder of its own and changes it
// there; the `hotplug` tree holds the interface and the disk that appear.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>
#include <memory>
#include <string>

#include "collector/samplers.h"
#include "collector/snapshot.h"
#include "platform/clock.h"
#include "platform/linux/devicechanges.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/kernelfile.h"
#include "platform/linux/native.h"
#include "platform/linux/powersources.h"
#include "platform/linux/registry.h"
#include "platform/linux/sysctl.h"
#include "tests/linux/fixturetree.h"

namespace pendra::platform::kernel {
namespace {

namespace fs = std::filesystem;

using Tree = testing::FixtureTree;

struct CountedMachine {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  Platform p;
  explicit CountedMachine(const Tree& tree) : p(linuxPlatform(tree.root(), clock, {})) {}
};

std::vector<std::string> names(const std::optional<std::vector<InterfaceEntry>>& entries) {
  std::vector<std::string> out;
  if (entries)
    for (const InterfaceEntry& e : *entries) out.push_back(e.name);
  return out;
}

using Names = std::vector<std::string>;

TEST(Counters, InterfaceThatAppearsOrGoesIsPickedUpAtTheNextSample) {
  Tree tree("laptop");
  CountedMachine m(tree);
  EXPECT_EQ(names(m.p.interfaces->list()), (Names{"wlp2s0", "enp0s31f6"}));
  EXPECT_EQ(collector::netSample(m.p).received, 6442450944ull);

  tree.plug("hotplug");
  EXPECT_EQ(names(m.p.interfaces->list()), (Names{"wlp2s0", "enp0s31f6", "eth1"}));  // by the kernel's index
  EXPECT_EQ(collector::netSample(m.p).received, 6442450944ull + 7000);

  fs::remove_all(tree.path("sys/class/net/wlp2s0"));
  EXPECT_EQ(names(m.p.interfaces->list()), (Names{"enp0s31f6", "eth1"}));
  const auto net = collector::netSample(m.p);
  EXPECT_EQ(net.received, 7000u);
  EXPECT_EQ(net.sent, 300u);
  EXPECT_EQ(net.iface, "eth1");
}

TEST(Counters, CountersAreReadAfreshEachSample) {
  Tree tree("server");
  CountedMachine m(tree);
  EXPECT_EQ(collector::netSample(m.p).received, 7000000000ull);
  tree.write("sys/class/net/eno2/statistics/rx_bytes", "2000000123\n");
  tree.write("sys/devices/pci0000:00/host0/sda/stat", "1 0 1500 0 1 0 2500 0 0 0 0\n");
  EXPECT_EQ(collector::netSample(m.p).received, 7000000123ull);
  const auto disk = collector::diskCumulative(m.p);
  EXPECT_EQ(disk.read, (36000ull + 8 + 500) * 512);
  EXPECT_EQ(disk.written, (72000ull + 16 + 500) * 512);
}

TEST(Counters, DiskThatAppearsOrGoesIsPickedUpAtTheNextSample) {
  Tree tree("laptop");
  CountedMachine m(tree);
  EXPECT_EQ(collector::diskCumulative(m.p).read, 9000000ull * 512);
  tree.plug("hotplug");
  const auto both = collector::diskCumulative(m.p);
  EXPECT_EQ(both.read, (9000000ull + 2000) * 512);
  EXPECT_EQ(both.written, (5000000ull + 1000) * 512);
  const auto before = m.p.registry->matchingServices(registry::kBlockStorageDriver);
  ASSERT_TRUE(before && before->size() == 2);
  fs::remove(tree.path("sys/block/nvme0n1"));
  EXPECT_EQ(collector::diskCumulative(m.p).read, 2000ull * 512);
  // The disk that stays keeps its entry: rates are never taken across disks.
  EXPECT_EQ(m.p.registry->matchingServices(registry::kBlockStorageDriver), std::vector<EntryId>{(*before)[1]});
  // A new loop device is a virtual one and adds nothing.
  fs::create_directories(tree.path("sys/devices/virtual/block/loop9"));
  tree.write("sys/devices/virtual/block/loop9/stat", "1 0 64 0 0 0 0 0 0 0 0\n");
  fs::create_directory_symlink("../devices/virtual/block/loop9", tree.path("sys/block/loop9"));
  EXPECT_EQ(collector::diskCumulative(m.p).read, 2000ull * 512);
}

// Rates through device changes: a device that appears is counted from its
// second reading, one that goes takes nothing with it, and the others keep
// their rates.
TEST(Counters, RatesHoldWhileDevicesComeAndGo) {
  Tree tree("laptop");
  CountedMachine m(tree);
  collector::SampleState state;
  const auto sample = [&](double seconds) {
    m.clock->advance(seconds);
    return collector::snapshot(m.p, state);
  };
  sample(0);
  tree.write("sys/class/net/wlp2s0/statistics/rx_bytes", "6442451944\n");  // +1000
  tree.write("sys/devices/pci0000:00/0000:00:1d.0/0000:02:00.0/nvme/nvme0/nvme0n1/stat",
             "120000 500 9000010 30000 80000 900 5000000 40000 0 50000 70000 0 0 0 0 1000 200\n");  // +10 sectors read
  auto s = sample(1);
  EXPECT_EQ(s.network.downBps, 1000);
  EXPECT_EQ(s.disk.readBps, 10 * 512);

  tree.plug("hotplug");  // eth1 with 7000 bytes and sdb with 2000 sectors read so far
  tree.write("sys/class/net/wlp2s0/statistics/rx_bytes", "6442452444\n");  // +500
  s = sample(1);
  EXPECT_EQ(s.network.downBps, 500);
  EXPECT_EQ(s.disk.readBps, 0);

  fs::remove_all(tree.path("sys/class/net/wlp2s0"));
  fs::remove(tree.path("sys/block/nvme0n1"));
  tree.write("sys/class/net/eth1/statistics/rx_bytes", "7100\n");  // +100
  tree.write("sys/devices/pci0000:00/0000:00:17.0/ata1/host0/sdb/stat", "40 0 2004 10 30 0 1000 20 0 30 30\n");  // +4
  s = sample(2);
  EXPECT_EQ(s.network.downBps, 50);
  EXPECT_EQ(s.disk.readBps, 4 * 512 / 2);
}

// Where nothing tells of a change, a device whose counters can no longer be
// read is left out of that sample and the devices are looked up again at
// the next, so one that took its place is found.
TEST(Counters, UnreadableCountersAreLeftOutAndTheDevicesLookedUpAgain) {
  Tree tree("server");
  const auto firstOnly = [] { return [n = 0]() mutable { return n++ == 0; }; };
  LinuxInterfaces interfaces(tree.root(), std::make_shared<RouteFile>(tree.path("proc/net/route").string(), firstOnly()),
                             linuxfs::noticesOf<linuxfs::LinkNotice>(firstOnly()));
  EXPECT_EQ(names(interfaces.list()), (Names{"eno1", "eno2"}));
  // The kernel's files of a device that went fail to read (an emptied file
  // here), and a new device stands in its place.
  tree.write("sys/class/net/eno2/statistics/rx_bytes", "");
  fs::copy(tree.path("sys/class/net/eno2"), tree.path("sys/class/net/eno3"), fs::copy_options::recursive);
  fs::remove_all(tree.path("sys/class/net/eno2"));
  tree.write("sys/class/net/eno3/statistics/rx_bytes", "5\n");
  EXPECT_EQ(names(interfaces.list()), (Names{"eno1"}));
  EXPECT_EQ(names(interfaces.list()), (Names{"eno1", "eno3"}));

  LinuxRegistry registry(tree.root(), std::make_shared<PowerSupplies>(), linuxfs::noticesOf<linuxfs::BlockNotice>(firstOnly()));
  ASSERT_EQ(registry.matchingServices(registry::kBlockStorageDriver)->size(), 9u);
  tree.write("sys/devices/pci0000:00/host0/sdb/stat", "");
  EXPECT_EQ(registry.matchingServices(registry::kBlockStorageDriver)->size(), 8u);
  tree.write("sys/devices/pci0000:00/host0/sdb/stat", "2 0 2000 0 2 0 4000 0 0 0 0\n");
  EXPECT_EQ(registry.matchingServices(registry::kBlockStorageDriver)->size(), 9u);
}

// A container: no interface has a device, so the default route's interface
// counts, and it follows the route when the route moves.
TEST(Counters, WithoutDevicesTheRoutesInterfaceCountsAndFollowsTheRoute) {
  Tree tree(nullptr);
  for (const char* name : {"eth0", "eth1"}) {
    tree.write(std::string("sys/class/net/") + name + "/statistics/rx_bytes", name == std::string("eth0") ? "100\n" : "200\n");
    tree.write(std::string("sys/class/net/") + name + "/statistics/tx_bytes", "1\n");
  }
  const auto route = [&](const char* iface) {
    tree.write("proc/net/route",
               std::string("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n") + iface +
                   "\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  };
  route("eth0");
  CountedMachine m(tree);
  EXPECT_EQ(names(m.p.interfaces->list()), (Names{"eth0"}));
  route("eth1");
  EXPECT_EQ(collector::netSample(m.p).received, 200u);
  tree.write("proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n");  // no default route
  EXPECT_EQ(names(m.p.interfaces->list()), Names{});
}

TEST(Counters, NoInterfaceOrBlockFolderIsNoAnswer) {
  Tree tree(nullptr);
  CountedMachine m(tree);
  EXPECT_FALSE(m.p.interfaces->list());
  EXPECT_FALSE(m.p.registry->matchingServices(registry::kBlockStorageDriver));
}

// The route table is printed once per sample for its two readers, and not
// at all while nothing tells of a change.
// The ticks and the kernel's totals of one sample come from one printing of
// /proc/stat; the totals alone read it afresh.
TEST(Counters, ProcessorTotalsShareTheSamplesReadingOfProcStat) {
  const Tree tree(nullptr);
  tree.write("proc/stat", "cpu  1 2 3 4\ncpu0 100 5 20 900 7 3 2 1\ncpu2 50 0 10 400\n");
  CountedMachine m(tree);
  const auto totals = [&] {
    const auto t = m.p.hostStats->processorTimes();
    return t ? std::vector<std::optional<std::uint64_t>>(t->front().ticks.begin(), t->front().ticks.end())
             : std::vector<std::optional<std::uint64_t>>();
  };
  using Ticks = std::vector<std::optional<std::uint64_t>>;
  ASSERT_TRUE(m.p.hostStats->processorTicks());
  tree.write("proc/stat", "cpu0 200 5 20 900 7 3 2 1\n");
  EXPECT_EQ(totals(), (Ticks{100, 5, 20, 900, 7, 3, 2, 1}));  // the ticks' reading
  EXPECT_EQ(totals(), (Ticks{200, 5, 20, 900, 7, 3, 2, 1}));  // taken: a fresh one
  const auto all = m.p.hostStats->processorTimes();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1u);
  // A processor without the later fields counts only the modes it has.
  tree.write("proc/stat", "cpu0 200 5 20 900 7 3 2 1\ncpu2 50 0 10 400\n");
  const auto two = m.p.hostStats->processorTimes();
  ASSERT_TRUE(two && two->size() == 2);
  EXPECT_EQ((*two)[1].number, 2u);
  EXPECT_TRUE((*two)[1].ticks[3]);
  EXPECT_FALSE((*two)[1].ticks[4]);
  tree.write("proc/stat", "");
  EXPECT_FALSE(m.p.hostStats->processorTicks());
  EXPECT_FALSE(m.p.hostStats->processorTimes());  // the failed reading, not an older one
}

TEST(RouteFile, OneReadingPerSampleAndNoneWithoutANotice) {
  Tree tree(nullptr);
  const auto write = [&](const char* iface) {
    tree.write("proc/net/route", std::string("Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\n") + iface +
                                     "\t00000000\t00000000\t0001\t0\t0\t0\t00000000\n");
  };
  write("eth0");
  bool notice = true;
  RouteFile file(tree.path("proc/net/route").string(), [&notice] { return std::exchange(notice, false); });
  EXPECT_EQ(file.take(RouteFile::kCounters)->iface, "eth0");
  write("eth1");
  EXPECT_EQ(file.take(RouteFile::kStore)->iface, "eth0");     // the same sample's reading
  EXPECT_EQ(file.take(RouteFile::kCounters)->iface, "eth0");  // nothing told of a change
  EXPECT_EQ(file.take(RouteFile::kStore)->iface, "eth0");
  notice = true;
  EXPECT_EQ(file.take(RouteFile::kCounters)->iface, "eth1");
  EXPECT_EQ(file.take(RouteFile::kStore)->iface, "eth1");
  EXPECT_FALSE(notice);  // one look at the notices per sample
}

TEST(DeviceChanges, FolderTimesTellOfEntriesAddedAndRemoved) {
  Tree tree(nullptr);
  fs::create_directories(tree.path("net"));
  auto changed = linuxfs::folderChanges(tree.path("net").string());
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());
  fs::create_directory(tree.path("net/eth0"));
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());
  fs::remove(tree.path("net/eth0"));
  EXPECT_TRUE(changed());
  auto missing = linuxfs::folderChanges(tree.path("nothing").string());
  EXPECT_TRUE(missing());
  EXPECT_FALSE(missing());
}

TEST(DeviceChanges, PeriodicRescanOnTheInjectedClock) {
  auto clock = std::make_shared<ManualClock>(50.0);
  auto changed = linuxfs::periodicChanges(clock, 5);
  EXPECT_TRUE(changed());
  clock->advance(4.5);
  EXPECT_FALSE(changed());
  clock->set(55.0);
  EXPECT_TRUE(changed());
  clock->set(10.0);  // the wall clock set back: look again rather than wait
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());
}

TEST(DeviceChanges, WithoutASocketTheFallbackAnswers) {
  int asked = 0;
  auto changed = linuxfs::netlinkChanges(/*no such protocol*/ 1000, 1, [&asked] { return ++asked % 2 == 1; });
  EXPECT_TRUE(changed());
  EXPECT_FALSE(changed());
  EXPECT_EQ(asked, 2);
  // The kernel's own sockets: the first look is always a look at everything.
  std::vector<linuxfs::LinkNotice> links;
  std::vector<linuxfs::BlockNotice> blocks;
  EXPECT_TRUE(linuxfs::linkNotices([] { return false; })(links));
  EXPECT_TRUE(linuxfs::blockNotices([] { return false; })(blocks));
  EXPECT_TRUE(linuxfs::routeChanges([] { return false; })());
}

// Processors of two capacities are of two performance levels; where the
// first processor is online without a capacity, the kernel gives none, and
// the others are not looked at (a tree that says otherwise shows it).
TEST(Topology, PerformanceLevelsFromTheProcessorsCapacities) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::int64_t performance, efficiency;
  };
  const Case cases[] = {
      {"TwoLevels", {{"cpu0/cpu_capacity", "1024\n"}, {"cpu1/cpu_capacity", "1024\n"}, {"cpu2/cpu_capacity", "446\n"}},
       2, 1},
      {"AllAlike", {{"cpu0/cpu_capacity", "1024\n"}, {"cpu1/cpu_capacity", "1024\n"}}, 0, 0},
      {"FirstOnlineWithout", {{"cpu0/topology/core_id", "0\n"}, {"cpu1/cpu_capacity", "1024\n"}, {"cpu2/cpu_capacity", "446\n"}},
       0, 0},
      {"FirstOfflineWithout",
       {{"cpu0/online", "0\n"}, {"cpu1/cpu_capacity", "1024\n"}, {"cpu2/cpu_capacity", "446\n"}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(nullptr);
    for (const auto& [file, text] : c.files) tree.write("sys/devices/system/cpu/" + file, text);
    tree.write("sys/devices/system/cpu/cpufreq/policy0/scaling_max_freq", "1\n");
    LinuxSysctl sysctl(tree.root(), std::make_shared<MemInfoFile>(tree.path("proc/meminfo").string()));
    EXPECT_EQ(sysctlInt(sysctl, sysctlname::kPerfLevel0Cpus), c.performance);
    EXPECT_EQ(sysctlInt(sysctl, sysctlname::kPerfLevel1Cpus), c.efficiency);
  }
}

// What one folder has and another lacks, by name, whatever order the two
// are listed in; a name only the second has changes nothing.
TEST(KernelFile, ListDifferenceByName) {
  struct Case {
    const char* name;
    std::vector<std::string> all, virtuals, want;
  };
  const Case cases[] = {
      {"SomeWithHardware", {"veth1", "eth0", "lo", "wlan0", "br0"}, {"lo", "br0", "veth1"}, {"eth0", "wlan0"}},
      {"AllVirtual", {"lo", "v0", "v1"}, {"v1", "lo", "v0"}, {}},
      {"OneOnlyInTheSecond", {"eth0", "lo"}, {"lo", "v9"}, {"eth0"}},
      {"NoSecond", {"eth1", "eth0"}, {}, {"eth0", "eth1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree(nullptr);
    for (const std::string& n : c.all) tree.write("class/" + n + "/x", "");
    for (const std::string& n : c.virtuals) tree.write("virtual/" + n + "/x", "");
    EXPECT_EQ(linuxfs::listDifference(tree.path("class").string(), tree.path("virtual").string()), c.want);
  }
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A process that looks once (a one-shot reading) opens no notice socket;
// the look that opens one is a look at everything, as the first is.
TEST(DeviceChanges, TheNoticeSocketIsOpenedAtTheSecondLook) {
  std::vector<linuxfs::LinkNotice> links;
  int asked = 0;
  auto notices = linuxfs::linkNotices([&asked] { return ++asked, false; });
  const std::size_t before = openDescriptors();
  EXPECT_TRUE(notices(links));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(notices(links));
  EXPECT_TRUE(links.empty());
  if (openDescriptors() == before) {
    EXPECT_EQ(asked, 2);  // no socket to be had: the fallback answered
    GTEST_SKIP() << "no routing socket here";
  }
  EXPECT_EQ(openDescriptors(), before + 1);
  EXPECT_EQ(asked, 1);  // asked once, at the first look; the socket tells from now on
  auto route = linuxfs::routeChanges([] { return false; });
  EXPECT_TRUE(route());
  EXPECT_EQ(openDescriptors(), before + 1);
  EXPECT_TRUE(route());
  EXPECT_EQ(openDescriptors(), before + 2);
}

// A file printed as one record ends at the first short read; a longer one is
// still read whole.
TEST(KernelFile, ShortReadEndsOnlyAnUnfilledBuffer) {
  Tree tree(nullptr);
  const std::string big(10000, 'x');
  tree.write("big", big);
  linuxfs::KernelFile file(tree.path("big").string(), linuxfs::KernelFile::End::kShortRead);
  ASSERT_TRUE(file.read());
  EXPECT_EQ(file.read()->size(), big.size());
  tree.write("big", "12\n");
  EXPECT_EQ(linuxfs::readUnsigned(file), 12u);
}

}  // namespace
}  // namespace pendra::platform::kernel
