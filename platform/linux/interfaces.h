#pragma once
// Network interfaces on Linux, the byte counters of each counted one from
// sysfs, and the default route from /proc/net/route.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interfaces.h"
#include "platform/linux/devicechanges.h"
#include "platform/linux/kernelfile.h"

namespace pendra::platform::kernel {

struct DefaultRoute {
  std::string iface;
  std::optional<std::string> gateway;  // dotted IPv4; absent for a route without a gateway
};
// The default route with the lowest metric that is up.
std::optional<DefaultRoute> parseDefaultRoute(std::string_view text);

// /proc/net/route, shared by the two readers of one sample: the interface
// counters (the route's interface, where no interface has a device) and the
// network store (primary interface and router). The table is read again
// only when `changes` says it may have changed, and then at most once per
// sample: each reader has each reading at most once.
class RouteFile {
 public:
  enum Taker { kCounters, kStore, kTakers };
  RouteFile(std::string path, linuxfs::DeviceChanges changes) : file_(std::move(path)), changes_(std::move(changes)) {}
  // The last reading if this reader has not had it yet, else a fresh one;
  // absent when the table cannot be read or holds no default route.
  std::optional<DefaultRoute> take(Taker taker);

 private:
  linuxfs::KernelFile file_;
  linuxfs::DeviceChanges changes_;
  std::optional<DefaultRoute> last_;
  std::uint64_t generation_ = 0;
  std::array<std::uint64_t, kTakers> taken_{};
};

// A name the kernel could give an interface, safe to put in a path.
bool validInterfaceName(std::string_view name);

// The dotted text of an IPv4 address as the kernel prints its 32-bit word,
// in the machine's order: the first byte in memory is the first of the text.
std::string dotted(std::uint32_t word);

// Interfaces with a backing device; where none has one, the default route's
// interface (a container's way out); loopback never. Only the counted
// interfaces' two counters are read per sample. An interface is its kernel
// index, its name only what it is called now: one renamed keeps its
// instance, another under the same name (one moved in, or a new one after a
// notice that the old one went) is a new instance, counted from its second
// reading. A link notice is looked at for the one interface it names; every
// interface is looked at again only when `notices` says so (the first look,
// lost notices, a fixture tree whose folder changed).
class LinuxInterfaces final : public Interfaces {
 public:
  LinuxInterfaces(std::string root, std::shared_ptr<RouteFile> route, linuxfs::LinkNotices notices);
  std::optional<std::vector<InterfaceEntry>> list() override;

 private:
  struct Counted {
    std::optional<int> index;  // absent where the kernel's index could not be read
    std::uint64_t instance = 0;
    std::string name;  // raw bytes as the kernel has them
    linuxfs::KernelFile rx, tx;
  };
  void rescan();
  void apply(const linuxfs::LinkNotice& notice);
  void followRoute();
  Counted counted(std::optional<int> index, const std::string& name, std::uint64_t instance);
  void rename(Counted& c, const std::string& name);
  std::optional<int> indexOf(const std::string& name) const;
  bool hasDevice(const std::string& name) const;

  std::string root_;
  std::shared_ptr<RouteFile> route_;
  linuxfs::LinkNotices notices_;
  std::vector<linuxfs::LinkNotice> pending_;  // kept for its capacity
  bool listed_ = false;      // the interface folder could be read
  bool anyDevice_ = false;   // counted_ holds the interfaces with a device, else the route's
  bool stale_ = false;       // a counter failed: look again
  std::vector<Counted> counted_;  // by index
  std::vector<int> uncounted_;    // sorted: indices a notice named that do not count
  std::uint64_t nextInstance_ = 1;
};

}  // namespace pendra::platform::kernel
