// Interfaces and the 64-bit byte counters of each counted one from sysfs, the
// default route from /proc/net/route.
#include "platform/linux/interfaces.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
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

std::optional<DefaultRoute> RouteFile::take(Taker taker) {
  // A reader that has had the last reading begins a new sample: only then is
  // the table looked at again, and read only if it may have changed.
  if (generation_ == 0 || taken_[taker] == generation_) {
    const bool changed = changes_();
    if (changed || generation_ == 0) {
      const auto text = file_.read();
      last_ = text ? parseDefaultRoute(*text) : std::nullopt;
    }
    ++generation_;
  }
  taken_[taker] = generation_;
  return last_;
}

LinuxInterfaces::LinuxInterfaces(std::string root, std::shared_ptr<RouteFile> route, linuxfs::DeviceChanges changes)
    : root_(std::move(root)), route_(std::move(route)), changes_(std::move(changes)) {}

void LinuxInterfaces::count(const std::string& name) {
  const std::string dir = linuxfs::under(root_, "sys/class/net/" + name + "/statistics/");
  counted_.push_back({name, linuxfs::KernelFile(dir + "rx_bytes", linuxfs::KernelFile::End::kShortRead), linuxfs::KernelFile(dir + "tx_bytes", linuxfs::KernelFile::End::kShortRead)});
}

// Bridges, bonds, tunnels and veth pairs carry bytes that a device already
// counted; only where no interface has a device (a container, a virtual
// machine's paravirtual link without one) does the default route's
// interface stand for the machine's traffic. Interfaces are kept in the
// kernel's order (by index), as it lists them.
void LinuxInterfaces::rescan() {
  stale_ = false;
  counted_.clear();
  const std::string base = linuxfs::under(root_, "sys/class/net");
  listed_ = linuxfs::exists(base);
  std::vector<std::pair<std::uint64_t, std::string>> devices;
  for (const std::string& name : linuxfs::listDirectory(base)) {
    if (name == "lo" || !validInterfaceName(name) || !linuxfs::exists(base + "/" + name + "/device")) continue;
    const auto index = linuxfs::readOnce(base + "/" + name + "/ifindex");
    devices.emplace_back(linuxfs::parseU64(linuxfs::trimmed(index.value_or(""))).value_or(~std::uint64_t{0}), name);
  }
  std::sort(devices.begin(), devices.end());
  for (const auto& [index, name] : devices) count(name);
  anyDevice_ = !devices.empty();
}

std::optional<std::vector<InterfaceEntry>> LinuxInterfaces::list() {
  if (changes_() || stale_) rescan();
  if (!listed_) return std::nullopt;
  if (!anyDevice_) {
    // The route is read each sample: it may move while no interface changes.
    const auto route = route_->take(RouteFile::kCounters);
    std::string iface = route ? route->iface : std::string();
    if (iface == "lo") iface.clear();
    if (counted_.empty() ? !iface.empty() : counted_.front().name != iface) {
      counted_.clear();
      if (!iface.empty()) count(iface);
    }
  }

  std::vector<InterfaceEntry> entries;
  for (Counted& c : counted_) {
    const auto rx = linuxfs::readUnsigned(c.rx);
    const auto tx = linuxfs::readUnsigned(c.tx);
    if (!rx || !tx) {
      // Gone or renamed since the last look: no reading this sample, and the
      // interfaces are looked up again at the next (the route's interface is
      // looked up each sample anyway).
      if (anyDevice_) stale_ = true;
      continue;
    }
    LinkCounters link;
    link.rxBytes = static_cast<std::uint32_t>(*rx);
    link.txBytes = static_cast<std::uint32_t>(*tx);
    link.rxBytes64 = *rx;
    link.txBytes64 = *tx;
    entries.push_back({toValidUtf8(c.name), link});
  }
  return entries;
}

}  // namespace pendra::platform::kernel
