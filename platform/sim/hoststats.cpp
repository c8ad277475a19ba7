// The description's "hostStats" section: processor ticks that advance with
// the machine's elapsed time, virtual-memory counts, page size, load average.

#include <limits>

#include "platform/sim/counter.h"
#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// Turns the section into a HostStats source whose ticks are computed on demand rather than stored.
// buildHostStats() checks each part, readProcessor() expands an entry into one set of counters per
// processor, and SimHostStats takes the result. Each call for ticks evaluates the counters at the
// timeline's elapsed time, while the memory counts, page size and load stay as described. A part
// left out remains an empty optional and is reported as unavailable.
struct ProcessorRates {
  Counter user, system, idle, nice;
};

// Nothing here changes after construction, so the calls need no lock and no particular order.
class SimHostStats final : public HostStats {
 public:
  SimHostStats(const Context& ctx, std::optional<std::vector<ProcessorRates>> processors,
               std::optional<VmStatistics> vm, std::optional<std::uint64_t> pageSize,
               std::optional<std::array<double, 3>> load)
      : time_(ctx.time), processors_(std::move(processors)), vm_(vm), pageSize_(pageSize),
        load_(load) {}

  // No value means the description has no "processors"; an empty array there gives an empty list
  // instead.
  std::optional<std::vector<CoreTicks>> processorTicks() override {
    if (!processors_) return std::nullopt;
    // One time for every counter, so the ticks of all processors belong to the same instant and
    // their differences between two calls cover the same interval.
    const double t = time_.elapsed();
    std::vector<CoreTicks> out;
    out.reserve(processors_->size());
    // The braces fill CoreTicks by position, so this order has to follow its fields.
    for (const auto& p : *processors_) out.push_back({p.user.at32(t), p.system.at32(t), p.idle.at32(t), p.nice.at32(t)});
    return out;
  }
  std::optional<VmStatistics> vmStatistics() override { return vm_; }
  std::optional<std::uint64_t> kernelPageSize() override { return pageSize_; }
  std::optional<std::array<double, 3>> loadAverage() override { return load_; }

 private:
  Timeline time_;
  std::optional<std::vector<ProcessorRates>> processors_;
  std::optional<VmStatistics> vm_;
  std::optional<std::uint64_t> pageSize_;
  std::optional<std::array<double, 3>> load_;
};

constexpr std::int64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// Limits the sum over all entries; the range on "count" limits one entry only.
constexpr std::size_t kMaxProcessors = 1024;

// Appends `count` equal processors to `out`, or one if no count is given. On failure `out` has
// gained nothing from this entry.
bool readProcessor(Context& ctx, const Node& j, const Path& path, std::vector<ProcessorRates>& out) {
  if (!expectKeys(ctx, j, path, {"count", "user", "system", "idle", "nice", "start"})) return false;
  const auto count = optionalInteger(ctx, j, "count", path, 1, 1024);
  const auto user = requiredNumber(ctx, j, "user", path, 0, kMaxRate);
  const auto system = requiredNumber(ctx, j, "system", path, 0, kMaxRate);
  const auto idle = requiredNumber(ctx, j, "idle", path, 0, kMaxRate);
  const auto nice = optionalNumber(ctx, j, "nice", path, 0, kMaxRate);
  // user, system and idle are dereferenced below, which is valid only once the required reads are
  // known to have succeeded.
  if (!ctx.error.empty()) return false;
  // Starts by position: user, system, idle, nice. Those not given stay empty and count from 0, so
  // "start" may name just some of them.
  std::optional<std::int64_t> s[4];
  if (const auto it = j.find("start"); it != j.end()) {
    const Path at = member(path, "start");
    if (!expectKeys(ctx, *it, at, {"user", "system", "idle", "nice"})) return false;
    const char* names[4] = {"user", "system", "idle", "nice"};
    // Index i ties names[i] to s[i], and the initialiser of `rates` relies on the same order.
    for (int i = 0; i < 4; ++i) s[i] = optionalInteger(ctx, *it, names[i], at, 0, kMaxU32);
    if (!ctx.error.empty()) return false;
  }
  auto counter = [](const std::optional<std::int64_t>& start, double rate) {
    // A double holds every 32-bit integer exactly, so the start is not rounded.
    return Counter{static_cast<double>(start.value_or(0)), rate};
  };
  const ProcessorRates rates{counter(s[0], *user), counter(s[1], *system), counter(s[2], *idle),
                             counter(s[3], nice.value_or(0))};
  // More processors than any machine has would only cost memory and time per sample.
  if (out.size() + static_cast<std::size_t>(count.value_or(1)) > kMaxProcessors)
    return ctx.fail(path, "more than " + std::to_string(kMaxProcessors) + " processors in all");
  // The total was checked first, so this loop cannot pass the limit: with 1000 processors present,
  // a count of 24 fits and 25 is refused. The copies share start and rates, and so tick alike.
  for (std::int64_t i = 0; i < count.value_or(1); ++i) out.push_back(rates);
  return true;
}

}  // namespace

bool buildHostStats(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "hostStats";
  if (!expectKeys(ctx, section, path, {"processors", "vm", "pageSize", "loadAverage"})) return false;

  std::optional<std::vector<ProcessorRates>> processors;
  if (const auto it = section.find("processors"); it != section.end()) {
    const Path at = member(path, "processors");
    if (!expectArray(ctx, *it, at)) return false;
    // Set before the loop, so that an empty array still counts as a list of processors.
    processors.emplace();
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (!readProcessor(ctx, (*it)[i], element(at, i), *processors)) return false;
    }
  }

  std::optional<VmStatistics> vm;
  if (const auto it = section.find("vm"); it != section.end()) {
    const Path at = member(path, "vm");
    if (!expectKeys(ctx, *it, at, {"active", "wired", "compressor", "external"})) return false;
    const auto active = requiredInteger(ctx, *it, "active", at, 0, kMaxU32);
    const auto wired = requiredInteger(ctx, *it, "wired", at, 0, kMaxU32);
    const auto compressor = requiredInteger(ctx, *it, "compressor", at, 0, kMaxU32);
    const auto external = requiredInteger(ctx, *it, "external", at, 0, kMaxU32);
    // All four counts are required together, so a partial "vm" is refused. The check must precede
    // the dereferences below.
    if (!ctx.error.empty()) return false;
    vm = VmStatistics{static_cast<std::uint32_t>(*active), static_cast<std::uint32_t>(*wired),
                      static_cast<std::uint32_t>(*compressor), static_cast<std::uint32_t>(*external)};
  }

  const auto page = optionalInteger(ctx, section, "pageSize", path, 1, 1 << 30);
  // An empty `page` can mean left out or invalid; only the error tells them apart.
  if (!ctx.error.empty()) return false;
  std::optional<std::uint64_t> pageSize;
  if (page) pageSize = static_cast<std::uint64_t>(*page);

  std::optional<std::array<double, 3>> load;
  if (const auto it = section.find("loadAverage"); it != section.end()) {
    const Path at = member(path, "loadAverage");
    if (!it->isArray() || it->size() != 3) return ctx.fail(at, "expected an array of three numbers");
    load.emplace();
    for (std::size_t i = 0; i < 3; ++i) {
      const Node& v = (*it)[i];
      // A value that is not a number becomes -1, so the one range test below refuses it too.
      const double d = v.isNumber() ? v.get<double>() : -1;
      // Written as a negated range so that a NaN, which fails both comparisons, is refused.
      if (!(d >= 0 && d <= 1e6)) return ctx.fail(element(at, i), "expected a number from 0 to 1000000");
      (*load)[i] = d;
    }
  }

  // Reached only when every part was accepted; after a failure out.hostStats is untouched.
  out.hostStats = std::make_shared<SimHostStats>(ctx, std::move(processors), vm, pageSize, load);
  return true;
}

}  // namespace pendra::platform::sim
