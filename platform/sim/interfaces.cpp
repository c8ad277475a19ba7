// The description's "interfaces" section: the interface list in order, the
// link-level entries with 32-bit byte counters that grow and wrap, and
// 64-bit ones where the link keeps them.

#include <cmath>
#include <limits>
#include <tuple>

#include "platform/sim/counter.h"
#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// A counter 64 bits wide, exact however large: the start as an integer,
// the growth since added to it.
struct WideCounter {
  std::uint64_t start = 0;
  double perSecond = 0;
  std::uint64_t at(double elapsed) const {
    const double grown = std::floor(perSecond * elapsed);
    return start + (grown > 0 ? static_cast<std::uint64_t>(grown) : 0);
  }
};

struct SimEntry {
  std::string name;
  std::optional<Counter> rx, tx;  // both set for a link-level entry
  std::optional<WideCounter> rx64, tx64;  // in place of rx or tx where the link keeps 64 bits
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
      if (e.rx) {
        LinkCounters c{e.rx->at32(t), e.tx->at32(t), std::nullopt, std::nullopt};
        // The narrow counters are then the wide ones' low halves.
        if (e.rx64) c.rxBytes = static_cast<std::uint32_t>(*(c.rxBytes64 = e.rx64->at(t)));
        if (e.tx64) c.txBytes = static_cast<std::uint32_t>(*(c.txBytes64 = e.tx64->at(t)));
        entry.link = c;
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

 private:
  Timeline time_;
  std::vector<SimEntry> entries_;
};

bool readEntry(Context& ctx, const Node& j, const Path& path, std::vector<SimEntry>& out) {
  if (!expectKeys(ctx, j, path, {"name", "link"})) return false;
  const auto name = requiredText(ctx, j, "name", path);
  if (!ctx.error.empty()) return false;
  if (name->empty()) return ctx.fail(member(path, "name"), "must not be empty");
  SimEntry e{*name, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (const auto it = j.find("link"); it != j.end()) {
    const Path at = member(path, "link");
    if (!expectKeys(ctx, *it, at, {"rxBytes", "txBytes", "rxBytes64", "txBytes64", "rxPerSecond", "txPerSecond"}))
      return false;
    constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
    const auto rx = optionalInteger(ctx, *it, "rxBytes", at, 0, kMax);
    const auto tx = optionalInteger(ctx, *it, "txBytes", at, 0, kMax);
    const auto rxRate = optionalNumber(ctx, *it, "rxPerSecond", at, 0, kMaxRate);
    const auto txRate = optionalNumber(ctx, *it, "txPerSecond", at, 0, kMaxRate);
    if (!ctx.error.empty()) return false;
    e.rx = Counter{static_cast<double>(rx.value_or(0)), rxRate.value_or(0)};
    e.tx = Counter{static_cast<double>(tx.value_or(0)), txRate.value_or(0)};
    for (const auto& [wideName, narrow, rate, wide] :
         {std::tuple{"rxBytes64", "rxBytes", rxRate, &e.rx64}, std::tuple{"txBytes64", "txBytes", txRate, &e.tx64}}) {
      const auto v = it->find(wideName);
      if (v == it->end()) continue;
      if (it->contains(narrow)) return ctx.fail(member(at, wideName), std::string("give it or \"") + narrow + "\", not both");
      if (!v->isUnsigned())  // the parser gives every non-negative integer as unsigned
        return ctx.fail(member(at, wideName), "expected an integer from 0 to 18446744073709551615");
      *wide = WideCounter{v->get<std::uint64_t>(), rate.value_or(0)};
    }
  }
  out.push_back(std::move(e));
  return true;
}

}  // namespace

bool buildInterfaces(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "interfaces";
  if (!expectArray(ctx, section, path)) return false;
  std::vector<SimEntry> entries;
  for (std::size_t i = 0; i < section.size(); ++i) {
    if (!readEntry(ctx, section[i], element(path, i), entries)) return false;
  }
  out.interfaces = std::make_shared<SimInterfaces>(ctx, std::move(entries));
  return true;
}

}  // namespace pendra::platform::sim
