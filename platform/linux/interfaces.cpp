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

LinuxInterfaces::LinuxInterfaces(std::string root, std::shared_ptr<RouteFile> route, linuxfs::LinkNotices notices)
    : root_(std::move(root)), route_(std::move(route)), notices_(std::move(notices)) {}

LinuxInterfaces::Counted LinuxInterfaces::counted(std::optional<int> index, const std::string& name,
                                                  std::uint64_t instance) {
  Counted c;
  c.index = index;
  c.instance = instance != 0 ? instance : nextInstance_++;
  rename(c, name);
  return c;
}

void LinuxInterfaces::rename(Counted& c, const std::string& name) {
  c.name = name;
  const std::string dir = linuxfs::under(root_, "sys/class/net/" + name + "/statistics/");
  c.rx = linuxfs::KernelFile(dir + "rx_bytes", linuxfs::KernelFile::End::kShortRead, linuxfs::kNumberSize);
  c.tx = linuxfs::KernelFile(dir + "tx_bytes", linuxfs::KernelFile::End::kShortRead, linuxfs::kNumberSize);
}

std::optional<int> LinuxInterfaces::indexOf(const std::string& name) const {
  const auto text = linuxfs::readOnce(linuxfs::under(root_, "sys/class/net/" + name + "/ifindex"));
  if (!text) return std::nullopt;
  return linuxfs::parseWhole<int>(linuxfs::trimmed(*text));
}

bool LinuxInterfaces::hasDevice(const std::string& name) const {
  return linuxfs::exists(linuxfs::under(root_, "sys/class/net/" + name + "/device"));
}

// Bridges, bonds, tunnels and veth pairs carry bytes that a device already
// counted; only where no interface has a device (a container, a virtual
// machine's paravirtual link without one) does the default route's
// interface stand for the machine's traffic. Interfaces are kept in the
// kernel's order (by index), as it lists them. An interface found again
// under the index it had keeps its instance (it may have been renamed).
void LinuxInterfaces::rescan() {
  stale_ = false;
  std::vector<Counted> before = std::move(counted_);
  counted_.clear();
  uncounted_.clear();
  const auto instanceOf = [&before](const std::optional<int>& index) -> std::uint64_t {
    if (!index) return 0;
    for (const Counted& c : before)
      if (c.index == index) return c.instance;
    return 0;
  };
  const std::string base = linuxfs::under(root_, "sys/class/net");
  listed_ = linuxfs::exists(base);
  // Virtual interfaces (devices/virtual/net) have no device: only the rest
  // are looked at one by one, so start-up does not grow with a container
  // host's hundreds of veth ends.
  for (const std::string& name : linuxfs::listDifference(base, linuxfs::under(root_, "sys/devices/virtual/net"))) {
    if (name == "lo" || !validInterfaceName(name) || !hasDevice(name)) continue;
    const auto index = indexOf(name);
    counted_.push_back(counted(index, name, instanceOf(index)));
  }
  std::stable_sort(counted_.begin(), counted_.end(), [](const Counted& a, const Counted& b) {
    return a.index.value_or(std::numeric_limits<int>::max()) < b.index.value_or(std::numeric_limits<int>::max());
  });
  anyDevice_ = !counted_.empty();
  if (!anyDevice_) {
    // The route's interface is found again at each sample; it keeps its
    // instance while its name still stands for the same index.
    for (Counted& c : before)
      if (c.index && indexOf(c.name) == c.index) {
        counted_.push_back(std::move(c));
        break;
      }
  }
}

void LinuxInterfaces::apply(const linuxfs::LinkNotice& notice) {
  const auto it = std::find_if(counted_.begin(), counted_.end(),
                               [&](const Counted& c) { return c.index == notice.index; });
  const auto known = std::lower_bound(uncounted_.begin(), uncounted_.end(), notice.index);
  const bool knownUncounted = known != uncounted_.end() && *known == notice.index;
  if (notice.gone) {
    // Removed or moved away: whatever comes under its name or index later is
    // another interface.
    if (it != counted_.end()) counted_.erase(it);
    if (knownUncounted) uncounted_.erase(known);
    if (anyDevice_ && counted_.empty()) anyDevice_ = false;  // the route's interface counts from now on
    return;
  }
  if (it != counted_.end()) {
    if (validInterfaceName(notice.name) && notice.name != it->name) rename(*it, notice.name);
    return;
  }
  // An uncounted interface changing state (a container's veth going down
  // and up) costs this lookup and nothing more.
  if (knownUncounted) return;
  // First notice of this index: a new interface, or one that was there and
  // is not counted. Its name is asked about only while it still stands for
  // this index (a later notice names it again after a rename).
  if (!validInterfaceName(notice.name) || indexOf(notice.name) != notice.index) return;
  if (notice.name == "lo" || !hasDevice(notice.name)) {
    uncounted_.insert(known, notice.index);
    return;
  }
  if (!anyDevice_) counted_.clear();
  anyDevice_ = true;
  const auto at = std::find_if(counted_.begin(), counted_.end(),
                               [&](const Counted& c) { return c.index.value_or(std::numeric_limits<int>::max()) > notice.index; });
  counted_.insert(at, counted(notice.index, notice.name, 0));
}

void LinuxInterfaces::followRoute() {
  // The route is looked at each sample: it may move while no interface changes.
  const auto route = route_->take(RouteFile::kCounters);
  std::string iface = route ? route->iface : std::string();
  if (iface == "lo") iface.clear();
  if (iface.empty()) {
    counted_.clear();
    return;
  }
  if (!counted_.empty() && counted_.front().name == iface) return;
  const auto index = indexOf(iface);
  if (!counted_.empty() && index && counted_.front().index == index) {
    rename(counted_.front(), iface);  // the same interface under a new name
    return;
  }
  counted_.clear();
  counted_.push_back(counted(index, iface, 0));
}

std::optional<std::vector<InterfaceEntry>> LinuxInterfaces::list() {
  pending_.clear();
  if (notices_(pending_) || stale_) {
    rescan();
  } else {
    for (const linuxfs::LinkNotice& notice : pending_) apply(notice);
  }
  if (!listed_) return std::nullopt;
  if (!anyDevice_) followRoute();

  std::vector<InterfaceEntry> entries;
  entries.reserve(counted_.size());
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
    entries.push_back({toValidUtf8(c.name), link, c.instance});
  }
  return entries;
}

}  // namespace pendra::platform::kernel
