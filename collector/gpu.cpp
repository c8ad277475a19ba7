// Graphics processor utilisation and core count from the registry: the
// accelerator services by class, each walked depth-first, first figure wins.

#include <cmath>

#include "collector/samplers.h"

namespace pendra::collector {
namespace {

constexpr const char* kUtilisationKeys[] = {"Device Utilization %", "Renderer Utilization %", "Tiler Utilization %",
                                            "GPU Activity(%)", "Device Utilization%"};
constexpr int kMaxDepth = 5;

// A core count from a property value: whole, at least one, else absent.
std::optional<std::int64_t> coreCount(const platform::Value& v) {
  const double n = std::trunc(cfNumber(&v).value_or(0));
  if (!platform::fitsInt64(n)) return std::nullopt;
  // A count below one is no reading; keep looking for another.
  if (n < 1) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

}  // namespace

std::optional<double> gpuStats(const platform::Dict& stats) {
  if (stats.empty()) return std::nullopt;
  for (const char* key : kUtilisationKeys) {
    const auto v = cfNumber(stats.find(key));
    if (!v) continue;
    const double capped = *v < 100 ? *v : 100;  // not-a-number becomes 100
    return capped > 0 ? capped : 0;
  }
  return std::nullopt;
}

void gpuFromEntry(platform::Registry& registry, platform::EntryId entry, int depth, std::optional<double>& percent,
                  std::optional<std::int64_t>& cores) {
  if (depth > kMaxDepth) return;
  if (!cores) {
    if (const auto v = registry.property(entry, platform::registry::kGpuCoreCount)) cores = coreCount(*v);
  }
  if (!percent) {
    const auto v = registry.property(entry, platform::registry::kPerformanceStatistics);
    if (v && v->isDict()) percent = gpuStats(*v->asDict());
  }
  const auto children = registry.children(entry, platform::registry::kServicePlane);
  if (!children) return;
  for (const platform::EntryId child : *children) gpuFromEntry(registry, child, depth + 1, percent, cores);
}

GPU gpuSample(platform::Platform& p) {
  std::optional<double> percent;
  std::optional<std::int64_t> cores;
  for (const char* className : platform::registry::kGpuClasses) {
    const auto services = p.registry->matchingServices(className);
    if (!services) continue;
    for (const platform::EntryId service : *services) gpuFromEntry(*p.registry, service, 0, percent, cores);
    if (percent && cores) break;
  }
  return GPU{percent, cores, std::nullopt};
}

}  // namespace pendra::collector
