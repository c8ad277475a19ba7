#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "collector/samplers.h"

namespace pendra::collector {
namespace {

// One named count of a driver's statistics, by the kind of number stored;
// absent when the driver does not give it.
std::optional<std::uint64_t> statisticsCount(const platform::Dict& stats, std::string_view key) {
  const platform::Value* v = stats.find(key);
  if (v == nullptr) return std::nullopt;
  if (const auto* u = v->asUnsigned()) return *u;
  if (const auto* s = v->asSigned()) return *s > 0 ? static_cast<std::uint64_t>(*s) : 0;
  if (const auto* d = v->asDouble()) {
    // Converting a double outside the unsigned range is undefined; such a
    // count is no count at all below zero and saturates above.
    if (!(*d > 0)) return 0;
    if (*d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*d);
  }
  return std::nullopt;  // not a number: no count
}

}  // namespace

DiskCounters diskCumulative(platform::Platform& p) {
  DiskCounters totals;
  const auto drivers = p.registry->matchingServices(platform::registry::kBlockStorageDriver);
  if (!drivers) return totals;
  for (const platform::EntryId driver : *drivers) {
    const auto props = p.registry->properties(driver);
    if (!props) continue;
    const platform::Value* stats = props->find(platform::registry::kStatistics);
    if (stats == nullptr || !stats->isDict()) continue;
    const auto read = statisticsCount(*stats->asDict(), platform::registry::kBytesRead);
    const auto written = statisticsCount(*stats->asDict(), platform::registry::kBytesWritten);
    totals.read += read.value_or(0);
    totals.written += written.value_or(0);
    totals.sources.push_back({std::to_string(driver), read, written});
  }
  return totals;
}

DiskSpace diskSpace(platform::Platform& p) {
  const auto capacity = p.volumes->capacity("/");
  if (!capacity) return {};
  auto bytes = [](const std::optional<std::int64_t>& v) -> std::optional<std::uint64_t> {
    if (!v || *v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
  };
  return DiskSpace{bytes(capacity->available), bytes(capacity->total)};
}

}  // namespace pendra::collector
