// The description's "interfaces" section: the interface list in order, the
// link-level entries with 32-bit byte counters that grow and wrap.

#include <limits>

#include "platform/sim/counter.h"
#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

struct SimEntry {
  std::string name;
  std::optional<Counter> rx, tx;  // both set for a link-level entry
};

class SimInterfaces final : public Interfaces {
 public:
  SimInterfaces(const Context& ctx, std::vector<SimEntry> entries)
      : time_(ctx.time), entries_(std::move(entries)) {}

  std::optional<std::vector<InterfaceEntry>> list() override {
    const double t = time_.elapsed();
    std::vector<InterfaceEntry> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) {
      InterfaceEntry entry{e.name, std::nullopt};
      if (e.rx) entry.link = LinkCounters{e.rx->at32(t), e.tx->at32(t), std::nullopt, std::nullopt};
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  Timeline time_;
  std::vector<SimEntry> entries_;
};

bool readEntry(Context& ctx, const Node& j, const std::string& path, std::vector<SimEntry>& out) {
  if (!expectKeys(ctx, j, path, {"name", "link"})) return false;
  const auto name = requiredText(ctx, j, "name", path);
  if (!ctx.error.empty()) return false;
  if (name->empty()) return ctx.fail(path + ".name", "must not be empty");
  SimEntry e{*name, std::nullopt, std::nullopt};
  if (const auto it = j.find("link"); it != j.end()) {
    const std::string at = path + ".link";
    if (!expectKeys(ctx, *it, at, {"rxBytes", "txBytes", "rxPerSecond", "txPerSecond"})) return false;
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto rx = optionalInteger(ctx, *it, "rxBytes", at, 0, kMax);
    const auto tx = optionalInteger(ctx, *it, "txBytes", at, 0, kMax);
    const auto rxRate = optionalNumber(ctx, *it, "rxPerSecond", at, 0, kMaxRate);
    const auto txRate = optionalNumber(ctx, *it, "txPerSecond", at, 0, kMaxRate);
    if (!ctx.error.empty()) return false;
    e.rx = Counter{static_cast<double>(rx.value_or(0)), rxRate.value_or(0)};
    e.tx = Counter{static_cast<double>(tx.value_or(0)), txRate.value_or(0)};
  }
  out.push_back(std::move(e));
  return true;
}

}  // namespace

bool buildInterfaces(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  if (!expectArray(ctx, section, "interfaces")) return false;
  std::vector<SimEntry> entries;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (!readEntry(ctx, section[i], element("interfaces", i), entries)) return false;
  }
  out.interfaces = std::make_shared<SimInterfaces>(ctx, std::move(entries));
  return true;
}

}  // namespace pendra::platform::sim
