// Interfaces and their 64-bit byte counters from /proc/net/dev, the default
// route from /proc/net/route.
#include "platform/linux/interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <limits>

#include "platform/linux/parse.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

using linuxfs::Lines;
using linuxfs::parseU64;
using linuxfs::Tokens;

constexpr unsigned kRouteUp = 0x1;       // RTF_UP
constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY

std::optional<std::uint32_t> parseHex32(std::string_view s) { return linuxfs::parseWhole<std::uint32_t>(s, 16); }

}  // namespace

bool validInterfaceName(std::string_view name) {
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string_view::npos && name != "." &&
         name != "..";
}

std::string dotted(std::uint32_t word) {
  in_addr a{};
  a.s_addr = word;
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

std::vector<NetDevCounters> parseNetDev(std::string_view text) {
  std::vector<NetDevCounters> out;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // "  eth0: rx-bytes rx-packets ... (8 receive fields) tx-bytes ..."
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = linuxfs::trimmed(line.substr(0, colon));
    if (name.empty() || name.find('|') != std::string_view::npos) continue;
    Tokens tokens(line.substr(colon + 1));
    std::array<std::uint64_t, 9> f{};
    if (linuxfs::readNumbers(tokens, f) < f.size()) continue;
    out.push_back({std::string(name), f[0], f[8]});
  }
  return out;
}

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
    if (!validInterfaceName(f[0]) || (best && *metric >= bestMetric)) continue;
    DefaultRoute r{std::string(f[0]), std::nullopt};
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

std::optional<std::vector<InterfaceEntry>> LinuxInterfaces::list() {
  const auto text = netdev_.read();
  if (!text) return std::nullopt;
  std::vector<NetDevCounters> counters = parseNetDev(*text);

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
    if (c.name == "lo" || !(hasDevice_[c.name] || c.name == routeIface)) continue;
    LinkCounters link;
    link.rxBytes = static_cast<std::uint32_t>(c.rxBytes);
    link.txBytes = static_cast<std::uint32_t>(c.txBytes);
    link.rxBytes64 = c.rxBytes;
    link.txBytes64 = c.txBytes;
    entries.push_back({toValidUtf8(c.name), link});
  }
  return entries;
}

}  // namespace pendra::platform::kernel
