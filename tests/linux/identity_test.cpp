// An interface is its kernel index and a disk its device number and the
// device behind it: another one under a known name (names swapped, one moved
// in, a disk replaced) counts from its second reading, never with its
// lifetime counter as traffic. Notices are looked at for the one device they
// name. Each test works on a copy of a fixture tree of its own.

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collector/snapshot.h"
#include "platform/clock.h"
#include "platform/linux/devicechanges.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/native.h"
#include "platform/linux/powersources.h"
#include "platform/linux/registry.h"
#include "tests/linux/fixturetree.h"

namespace pendra::platform::kernel {
namespace {

namespace fs = std::filesystem;

class NetTree : public testing::FixtureTree {
 public:
  using FixtureTree::FixtureTree;
  // An interface as sysfs shows it: its index, its counters, a device behind
  // it or not.
  void interface(const std::string& name, int index, std::uint64_t rx, std::uint64_t tx, bool device) const {
    const std::string dir = "sys/class/net/" + name + "/";
    write(dir + "ifindex", std::to_string(index) + "\n");
    write(dir + "statistics/rx_bytes", std::to_string(rx) + "\n");
    write(dir + "statistics/tx_bytes", std::to_string(tx) + "\n");
    if (device) fs::create_directories(path(dir + "device"));
  }
  void route(const std::string& iface) const {
    write("proc/net/route", "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n" + iface +
                                "\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\n");
  }
};

struct Stream {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  Platform p;
  collector::SampleState state;
  explicit Stream(const NetTree& tree) : p(linuxPlatform(tree.root(), clock, {})) {}
  collector::Snapshot next(double seconds) {
    clock->advance(seconds);
    return collector::snapshot(p, state);
  }
};

const char* const kWifi = "sys/class/net/wlp2s0";     // index 2, 6442450944 bytes received
const char* const kWired = "sys/class/net/enp0s31f6";  // index 5, nothing received

TEST(Identity, InterfacesThatSwapNamesKeepTheirOwnRates) {
  NetTree tree("laptop");
  Stream s(tree);
  s.next(0);
  fs::rename(tree.path(kWifi), tree.path("sys/class/net/swap"));
  fs::rename(tree.path(kWired), tree.path(kWifi));
  fs::rename(tree.path("sys/class/net/swap"), tree.path(kWired));
  tree.write(std::string(kWired) + "/statistics/rx_bytes", "6442451944\n");  // the wireless one, +1000
  tree.write(std::string(kWifi) + "/statistics/rx_bytes", "500\n");          // the wired one, +500
  EXPECT_EQ(s.next(1).network.downBps, 1500);
}

// Device mode (interfaces with a device count) and route mode (a container:
// the default route's interface counts).
TEST(Identity, AnotherInterfaceUnderANameCountsFromItsSecondReading) {
  for (const bool container : {false, true}) {
    SCOPED_TRACE(container ? "the route's interface" : "interfaces with a device");
    NetTree tree(container ? nullptr : "laptop");
    if (container) {
      tree.interface("eth0", 2, 1000, 10, false);
      tree.route("eth0");
    }
    Stream s(tree);
    s.next(0);
    // The interface goes and one with a long life (moved in from another
    // namespace) takes its name; the one that stays gains 1000.
    const std::string gone = container ? "sys/class/net/eth0" : kWired;
    fs::remove_all(tree.path(gone));
    tree.interface(gone.substr(gone.rfind('/') + 1), 9, 900000000, 800000000, !container);
    if (!container) tree.write(std::string(kWifi) + "/statistics/rx_bytes", "6442451944\n");
    auto line = s.next(1);
    EXPECT_EQ(line.network.downBps, container ? 0 : 1000);
    EXPECT_EQ(line.network.upBps, 0);
    tree.write(gone + "/statistics/rx_bytes", "900000300\n");
    line = s.next(1);
    EXPECT_EQ(line.network.downBps, 300);
  }
}

TEST(Identity, ADiskReplacedUnderItsNameCountsFromItsSecondReading) {
  const std::string stat = " 100 0 %s 0 100 0 5000 0 0 0 0\n";
  struct Case {
    const char* what;
    const char* before;  // the device behind the name, and its number
    const char* after;
    const char* devBefore;
    const char* devAfter;
  };
  for (const Case& c : {Case{"another device behind the name", "../devices/usb1/host6/sdb", "../devices/usb1/host7/sdb", "8:16", "8:16"},
                        Case{"another device number", "../devices/usb1/host6/sdb", "../devices/usb1/host6/sdb", "8:16", "8:32"}}) {
    SCOPED_TRACE(c.what);
    NetTree tree(nullptr);
    tree.interface("eth0", 2, 0, 0, true);
    const auto disk = [&](const char* target, const char* dev, const char* sectorsRead) {
      std::error_code ignored;
      fs::remove(tree.path("sys/block/sdb"), ignored);
      const std::string dir = "sys/" + std::string(target).substr(3);  // the target is relative to sys/block
      fs::create_directories(tree.path("sys/block"));
      tree.write(dir + "/dev", std::string(dev) + "\n");
      std::string line = stat;
      line.replace(line.find("%s"), 2, sectorsRead);
      tree.write(dir + "/stat", line);
      fs::create_directory_symlink(target, tree.path("sys/block/sdb"));
    };
    disk(c.before, c.devBefore, "1000");
    Stream s(tree);
    s.next(0);
    disk(c.after, c.devAfter, "900000");  // a disk with a long life of its own
    EXPECT_EQ(s.next(1).disk.readBps, 0);
    disk(c.after, c.devAfter, "900010");
    EXPECT_EQ(s.next(1).disk.readBps, 10 * 512);
  }
}

// A scripted notice stream: each look takes the next batch.
struct Script {
  std::shared_ptr<std::deque<std::vector<linuxfs::LinkNotice>>> batches =
      std::make_shared<std::deque<std::vector<linuxfs::LinkNotice>>>();
  linuxfs::LinkNotices notices() const {
    return [batches = batches, first = true](std::vector<linuxfs::LinkNotice>& out) mutable {
      if (std::exchange(first, false)) return true;
      if (!batches->empty()) {
        out = std::move(batches->front());
        batches->pop_front();
      }
      return false;
    };
  }
};

struct Listed {
  std::vector<std::string> names;
  std::vector<std::uint64_t> instances;
};
Listed listed(Interfaces& interfaces) {
  Listed out;
  if (const auto entries = interfaces.list())
    for (const InterfaceEntry& e : *entries) {
      out.names.push_back(e.name);
      out.instances.push_back(e.instance.value_or(0));
    }
  return out;
}

using Names = std::vector<std::string>;

TEST(Identity, ANoticeIsLookedAtForTheOneInterfaceItNames) {
  NetTree tree("laptop");
  Script script;
  LinuxInterfaces interfaces(tree.root(), std::make_shared<RouteFile>(tree.path("proc/net/route").string(), [] { return true; }),
                             script.notices());
  const Listed first = listed(interfaces);
  ASSERT_EQ(first.names, (Names{"wlp2s0", "enp0s31f6"}));

  // An interface with a device appears, but nothing has named it yet: no
  // look at the folder. An uncounted one going down and up changes nothing.
  tree.interface("eth9", 9, 70, 7, true);
  script.batches->push_back({{false, 4, "vethab12"}, {false, 4, "vethab12"}});
  EXPECT_EQ(listed(interfaces).names, (Names{"wlp2s0", "enp0s31f6"}));
  script.batches->push_back({{false, 9, "eth9"}});
  EXPECT_EQ(listed(interfaces).names, (Names{"wlp2s0", "enp0s31f6", "eth9"}));

  // Renamed: the same instance under its new name.
  fs::rename(tree.path(kWired), tree.path("sys/class/net/lan0"));
  script.batches->push_back({{false, 5, "lan0"}});
  Listed now = listed(interfaces);
  EXPECT_EQ(now.names, (Names{"wlp2s0", "lan0", "eth9"}));
  EXPECT_EQ(now.instances[1], first.instances[1]);

  // Gone, and another under the same index and name: a new instance.
  script.batches->push_back({{true, 2, "wlp2s0"}});
  EXPECT_EQ(listed(interfaces).names, (Names{"lan0", "eth9"}));
  script.batches->push_back({{false, 2, "wlp2s0"}});
  now = listed(interfaces);
  ASSERT_EQ(now.names, (Names{"wlp2s0", "lan0", "eth9"}));
  EXPECT_NE(now.instances[0], first.instances[0]);

  // A notice whose name no longer stands for its index (renamed again since)
  // is passed over; the notice of the rename counts.
  tree.interface("eth10", 10, 1, 1, true);
  script.batches->push_back({{false, 10, "old10"}, {false, 10, "eth10"}});
  EXPECT_EQ(listed(interfaces).names, (Names{"wlp2s0", "lan0", "eth9", "eth10"}));
}

// The last interface with a device goes: the default route's counts.
TEST(Identity, WhenTheLastDeviceGoesTheRoutesInterfaceCounts) {
  NetTree tree(nullptr);
  tree.interface("eth0", 2, 5, 5, true);
  tree.interface("veth1", 3, 7, 7, false);
  tree.route("veth1");
  Script script;
  LinuxInterfaces interfaces(tree.root(), std::make_shared<RouteFile>(tree.path("proc/net/route").string(), [] { return true; }),
                             script.notices());
  EXPECT_EQ(listed(interfaces).names, Names{"eth0"});
  fs::remove_all(tree.path("sys/class/net/eth0"));
  script.batches->push_back({{true, 2, "eth0"}});
  EXPECT_EQ(listed(interfaces).names, Names{"veth1"});
}

std::string linkMessage(std::uint16_t type, int index, const std::string& name) {
  std::string attr(RTA_SPACE(name.size() + 1), '\0');
  rtattr a{static_cast<unsigned short>(RTA_LENGTH(name.size() + 1)), IFLA_IFNAME};
  std::memcpy(attr.data(), &a, sizeof a);
  std::memcpy(attr.data() + RTA_LENGTH(0), name.c_str(), name.size() + 1);
  std::string msg(NLMSG_SPACE(sizeof(ifinfomsg)), '\0');
  ifinfomsg info{};
  info.ifi_index = index;
  std::memcpy(msg.data() + NLMSG_HDRLEN, &info, sizeof info);
  msg += attr;
  nlmsghdr h{};
  h.nlmsg_len = static_cast<std::uint32_t>(msg.size());
  h.nlmsg_type = type;
  std::memcpy(msg.data(), &h, sizeof h);
  return msg;
}

TEST(Notices, LinkNoticesFromAnyBytes) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<int, std::string>> notices;  // index, name
    std::vector<bool> gone;
  };
  const std::string added = linkMessage(RTM_NEWLINK, 7, "veth7");
  const std::string removed = linkMessage(RTM_DELLINK, 3, "eth0");
  const std::string address = linkMessage(RTM_NEWADDR, 9, "x");
  const std::vector<Case> cases = {
      {"added", added, {{7, "veth7"}}, {false}},
      {"two in one datagram, an address notice passed over", added + address + removed, {{7, "veth7"}, {3, "eth0"}}, {false, true}},
      {"cut short in its name", added.substr(0, added.size() - 4), {{7, ""}}, {false}},
      {"cut short in its header", added.substr(0, 10), {}, {}},
      {"a length below a header", std::string("\x04\0\0\0\x10\0\0\0", 8) + added, {}, {}},
      {"no bytes", "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<linuxfs::LinkNotice> out;
    linuxfs::parseLinkNotices(c.bytes, out);
    ASSERT_EQ(out.size(), c.notices.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].index, c.notices[i].first);
      EXPECT_EQ(out[i].name, c.notices[i].second);
      EXPECT_EQ(out[i].gone, c.gone[i]);
    }
  }
  // Every cut of a valid datagram, and bytes of every value, are taken.
  const std::string both = added + removed;
  for (std::size_t n = 0; n <= both.size(); ++n) {
    std::vector<linuxfs::LinkNotice> out;
    linuxfs::parseLinkNotices(std::string_view(both).substr(0, n), out);
    std::string noise = both.substr(0, n);
    for (char& ch : noise) ch = static_cast<char>(ch ^ static_cast<char>(n));
    linuxfs::parseLinkNotices(noise, out);
  }
}

std::string uevent(std::initializer_list<const char*> fields) {
  std::string out = "add@/devices/x";
  out.push_back('\0');
  for (const char* f : fields) {
    out += f;
    out.push_back('\0');
  }
  return out;
}

TEST(Notices, BlockEventsOfWholeDisksOnly) {
  const auto added = linuxfs::parseBlockEvent(uevent({"ACTION=add", "DEVPATH=/devices/pci0000:00/usb1/host6/block/sdb",
                                                      "SUBSYSTEM=block", "MAJOR=8", "MINOR=16", "DEVNAME=sdb", "DEVTYPE=disk"}));
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->gone);
  EXPECT_EQ(added->device, makedev(8, 16));
  EXPECT_EQ(added->name, "sdb");
  EXPECT_FALSE(added->isVirtual);
  const auto loop = linuxfs::parseBlockEvent(uevent({"ACTION=remove", "DEVPATH=/devices/virtual/block/loop4000",
                                                     "SUBSYSTEM=block", "MAJOR=7", "MINOR=4000", "DEVNAME=loop4000", "DEVTYPE=disk"}));
  ASSERT_TRUE(loop);
  EXPECT_TRUE(loop->gone);
  EXPECT_TRUE(loop->isVirtual);
  for (const std::string& other :
       {uevent({"ACTION=add", "SUBSYSTEM=block", "MAJOR=8", "MINOR=17", "DEVNAME=sdb1", "DEVTYPE=partition"}),
        uevent({"ACTION=change", "SUBSYSTEM=block", "MAJOR=8", "MINOR=16", "DEVNAME=sdb", "DEVTYPE=disk"}),
        uevent({"ACTION=add", "SUBSYSTEM=net", "DEVNAME=sdb", "DEVTYPE=disk"}),
        uevent({"ACTION=add", "SUBSYSTEM=block", "MAJOR=8", "DEVNAME=sdb", "DEVTYPE=disk"}),
        uevent({"ACTION=add", "SUBSYSTEM=block", "MAJOR=99999999999", "MINOR=1", "DEVTYPE=disk"}), std::string()})
    EXPECT_FALSE(linuxfs::parseBlockEvent(other));
}

}  // namespace
}  // namespace pendra::platform::kernel
