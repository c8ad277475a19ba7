#include "collector/samplers.h"

#include <string>

namespace pendra::collector {
namespace {

// Loopback, tunnels and the peer-to-peer link would count traffic twice or
// traffic that never leaves the machine.
bool skipped(std::string_view name) {
  return name == "lo0" || name.starts_with("utun") || name.starts_with("awdl");
}

}  // namespace

NetCounters netSample(platform::Platform& p) {
  NetCounters out;
  const auto entries = p.interfaces->list();
  if (!entries || entries->empty()) return out;
  for (const platform::InterfaceEntry& e : *entries) {
    if (skipped(e.name) || !e.link) continue;
    // Full 64-bit counters where the platform keeps them: no false wrap at 4 GiB.
    const std::uint64_t rx = e.link->rxBytes64.value_or(e.link->rxBytes);
    const std::uint64_t tx = e.link->txBytes64.value_or(e.link->txBytes);
    out.received += rx;
    out.sent += tx;
    // A rate only between two readings of the same interface: where the
    // platform tells interfaces apart, another one under this name is another
    // source ("/" is in no interface's name).
    out.sources.push_back({e.instance ? "/" + std::to_string(*e.instance) : e.name, rx, tx});
    if (out.iface.empty() && rx != 0) out.iface = e.name;
  }
  return out;
}

}  // namespace pendra::collector
