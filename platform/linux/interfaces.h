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
// interfaces' two counters are read per sample; which interfaces count is
// looked up again when `changes` says the interfaces may have changed.
class LinuxInterfaces final : public Interfaces {
 public:
  LinuxInterfaces(std::string root, std::shared_ptr<RouteFile> route, linuxfs::DeviceChanges changes);
  std::optional<std::vector<InterfaceEntry>> list() override;

 private:
  struct Counted {
    std::string name;  // raw bytes as the kernel has them
    linuxfs::KernelFile rx, tx;
  };
  void rescan();
  void count(const std::string& name);
  std::string root_;
  std::shared_ptr<RouteFile> route_;
  linuxfs::DeviceChanges changes_;
  bool listed_ = false;      // the interface folder could be read
  bool anyDevice_ = false;   // as of the last look
  bool stale_ = true;        // a counter failed: look again
  std::vector<Counted> counted_;
};

}  // namespace pendra::platform::kernel
