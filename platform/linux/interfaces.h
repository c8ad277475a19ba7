#pragma once
// Network interfaces on Linux, their byte counters from /proc/net/dev, and
// the default route from /proc/net/route.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interfaces.h"
#include "platform/linux/kernelfile.h"

namespace pendra::platform::kernel {

struct NetDevCounters {
  std::string name;  // raw bytes as the kernel has them
  std::uint64_t rxBytes = 0;
  std::uint64_t txBytes = 0;
};
std::vector<NetDevCounters> parseNetDev(std::string_view text);

struct DefaultRoute {
  std::string iface;
  std::optional<std::string> gateway;  // dotted IPv4; absent for a route without a gateway
};
// The default route with the lowest metric that is up.
std::optional<DefaultRoute> parseDefaultRoute(std::string_view text);

// A name the kernel could give an interface, safe to put in a path.
bool validInterfaceName(std::string_view name);

// The dotted text of an IPv4 address as the kernel prints its 32-bit word,
// in the machine's order: the first byte in memory is the first of the text.
std::string dotted(std::uint32_t word);

// Interfaces with a backing device; where none has one, the default route's
// interface (a container's way out); loopback never.
class LinuxInterfaces final : public Interfaces {
 public:
  explicit LinuxInterfaces(std::string root);
  std::optional<std::vector<InterfaceEntry>> list() override;

 private:
  std::string root_;
  linuxfs::KernelFile netdev_, route_;
  std::map<std::string, bool> hasDevice_;  // by interface name, as of the last look
};

}  // namespace pendra::platform::kernel
