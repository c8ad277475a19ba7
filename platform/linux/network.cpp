// Interfaces and their 64-bit byte counters from /proc/net/dev, the default
// route from /proc/net/route, an interface's IPv4 address from the kernel.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "platform/linux/parse.h"
#include "platform/linux/sources.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

using linuxfs::Lines;
using linuxfs::parseU64;
using linuxfs::Tokens;

constexpr unsigned kRouteUp = 0x1;       // RTF_UP
constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY

// No prefix is accepted, and a token with stray characters or a value above 32 bits is absent
// rather than cut short.
std::optional<std::uint32_t> parseHex32(std::string_view s) { return linuxfs::parseWhole<std::uint32_t>(s, 16); }

// The routing table prints addresses as the 32-bit word in the machine's
// order, so the first byte in memory is the first of the dotted form.
std::string dotted(std::uint32_t word) {
  in_addr a{};
  a.s_addr = word;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// The name ends up in a fixed ifreq field and in a path under sys/class/net. A length below
// IFNAMSIZ leaves room for the closing NUL, and refusing slashes, "." and ".." keeps the path
// inside that directory.
bool validInterfaceName(std::string_view name) {
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string_view::npos && name != "." &&
         name != "..";
}

}  // namespace

std::vector<NetDevCounters> parseNetDev(std::string_view text) {
  std::vector<NetDevCounters> out;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // "  eth0: rx-bytes rx-packets ... (8 receive fields) tx-bytes ..."
    const auto colon = line.find(':');
    // The table's two heading lines have no colon and drop out here.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = linuxfs::trimmed(line.substr(0, colon));
    if (name.empty() || name.find('|') != std::string_view::npos) continue;
    Tokens tokens(line.substr(colon + 1));
    std::array<std::uint64_t, 9> f{};
    // All nine numbers must parse: f[0] is the received bytes, and f[8], the first after the eight
    // receive fields, is the sent bytes. A shorter or damaged line is skipped whole instead of
    // reporting zeros.
    if (linuxfs::readNumbers(tokens, f) < f.size()) continue;
    out.push_back({std::string(name), f[0], f[8]});
  }
  return out;
}

// Goes through the rows once and keeps the usable default route with the lowest metric. Rows that
// do not parse are skipped, so the heading line needs no special case.
std::optional<DefaultRoute> parseDefaultRoute(std::string_view text) {
  std::optional<DefaultRoute> best;
  std::uint64_t bestMetric = std::numeric_limits<std::uint64_t>::max();
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    Tokens tokens(line);
    std::array<std::string_view, 8> f;
    std::size_t n = 0;
    while (n < f.size() && tokens.next(f[n])) ++n;
    if (n < f.size()) continue;
    const auto destination = parseHex32(f[1]);
    const auto gateway = parseHex32(f[2]);
    const auto flags = parseHex32(f[3]);
    const auto metric = parseU64(f[6]);
    const auto mask = parseHex32(f[7]);
    if (!destination || !gateway || !flags || !metric || !mask) continue;
    if (*destination != 0 || *mask != 0 || !(*flags & kRouteUp)) continue;
    // The first usable route is taken whatever its metric, and later ones must be strictly lower.
    // With metrics 600, 100 and 100 the second row wins and the third does not replace it.
    if (!validInterfaceName(f[0]) || (best && *metric >= bestMetric)) continue;
    DefaultRoute r{std::string(f[0]), std::nullopt};
    // A default route may lead straight onto the link without a router; the interface is then
    // still reported, with the gateway absent.
    if ((*flags & kRouteGateway) && *gateway != 0) r.gateway = dotted(*gateway);
    best = std::move(r);
    bestMetric = *metric;
  }
  return best;
}

LinuxInterfaces::LinuxInterfaces(std::string root)
    : root_(std::move(root)),
      netdev_(linuxfs::under(root_, "proc/net/dev")),
      route_(linuxfs::under(root_, "proc/net/route")) {}

// Absent means the counter table could not be read, while an empty list means it was read and no
// interface qualified.
std::optional<std::vector<InterfaceEntry>> LinuxInterfaces::list() {
  const auto text = netdev_.read();
  if (!text) return std::nullopt;
  std::vector<NetDevCounters> counters = parseNetDev(*text);

  // The map is rebuilt from the interfaces present now, so the file system is asked only about
  // names not seen in the previous pass. An interface that vanished is forgotten and is looked up
  // afresh if it returns.
  std::map<std::string, bool> hasDevice;
  bool anyDevice = false;
  for (const NetDevCounters& c : counters) {
    const auto known = hasDevice_.find(c.name);
    const bool device = known != hasDevice_.end()
                            ? known->second
                            : validInterfaceName(c.name) &&
                                  linuxfs::exists(linuxfs::under(root_, "sys/class/net/" + c.name + "/device"));
    hasDevice.emplace(c.name, device);
    anyDevice = anyDevice || device;
  }
  hasDevice_ = std::move(hasDevice);

  // Bridges, bonds, tunnels and veth pairs carry bytes that a device already
  // counted; only where no interface has a device (a container, a virtual
  // machine's paravirtual link without one) does the default route's
  // interface stand for the machine's traffic.
  std::string routeIface;
  if (!anyDevice) {
    if (const auto routes = route_.read())
      if (const auto r = parseDefaultRoute(*routes)) routeIface = r->iface;
  }

  std::vector<InterfaceEntry> entries;
  for (const NetDevCounters& c : counters) {
    // When some interface has a device, routeIface stays empty and only the device test can admit
    // an entry. Loopback is left out even if the default route names it.
    if (c.name == "lo" || !(hasDevice_[c.name] || c.name == routeIface)) continue;
    LinkCounters link;
    // The narrow counters keep the low 32 bits and so wrap every 4 GiB: 4294967301 bytes become 5
    // here, while the 64-bit fields keep the full figure.
    link.rxBytes = static_cast<std::uint32_t>(c.rxBytes);
    link.txBytes = static_cast<std::uint32_t>(c.txBytes);
    link.rxBytes64 = c.rxBytes;
    link.txBytes64 = c.txBytes;
    entries.push_back({toValidUtf8(c.name), link});
  }
  return entries;
}

AddressLookup kernelAddressLookup() {
  // One datagram socket for the process's life: each lookup is one ioctl.
  struct Socket {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  };
  // Copies of the returned function share this one socket, and it is closed when the last copy
  // goes.
  auto socket = std::make_shared<Socket>();
  return [socket](const std::string& iface) -> std::optional<std::string> {
    if (socket->fd < 0 || !validInterfaceName(iface)) return std::nullopt;
    // Zeroing supplies the NUL after the name, since the copy below brings only the name's own
    // bytes.
    ifreq req{};
    std::memcpy(req.ifr_name, iface.data(), iface.size());
    req.ifr_addr.sa_family = AF_INET;
    if (::ioctl(socket->fd, SIOCGIFADDR, &req) != 0) return std::nullopt;
    // The address is copied out rather than read through a cast pointer, which keeps clear of the
    // aliasing rules.
    sockaddr_in sin{};
    std::memcpy(&sin, &req.ifr_addr, sizeof sin);
    if (sin.sin_family != AF_INET) return std::nullopt;
    return dotted(sin.sin_addr.s_addr);
  };
}

LinuxNetworkStore::LinuxNetworkStore(std::string root, AddressLookup addresses)
    : root_(std::move(root)), addresses_(std::move(addresses)), route_(linuxfs::under(root_, "proc/net/route")) {}

bool LinuxNetworkStore::open(std::string_view clientName) {
  (void)clientName;
  return true;
}

std::optional<Value> LinuxNetworkStore::copyValue(std::string_view key) {
  constexpr std::string_view kGlobal = "State:/Network/Global/IPv4";
  constexpr std::string_view kInterfacePrefix = "State:/Network/Interface/";
  constexpr std::string_view kIPv4Suffix = "/IPv4";
  if (key == kGlobal) {
    const auto text = route_.read();
    if (!text) return std::nullopt;
    const auto route = parseDefaultRoute(*text);
    if (!route) return std::nullopt;
    Dict d;
    d.set("PrimaryInterface", toValidUtf8(route->iface));
    if (route->gateway) d.set("Router", *route->gateway);
    return d;
  }
  // The slash can belong to both prefix and suffix: "State:/Network/Interface/IPv4" passes both
  // tests with 29 characters, less than the 30 they need together. Without the size test the
  // length below would wrap.
  if (key.starts_with(kInterfacePrefix) && key.ends_with(kIPv4Suffix) &&
      key.size() > kInterfacePrefix.size() + kIPv4Suffix.size()) {
    // For "State:/Network/Interface/eth0/IPv4" the length is 34 - 25 - 5 = 4, which leaves "eth0".
    const std::string iface(key.substr(kInterfacePrefix.size(), key.size() - kInterfacePrefix.size() - kIPv4Suffix.size()));
    if (!addresses_) return std::nullopt;
    const auto address = addresses_(iface);
    if (!address) return std::nullopt;
    Dict d;
    d.set("Addresses", List{Value(*address)});
    return d;
  }
  return std::nullopt;
}

}  // namespace pendra::platform::kernel
