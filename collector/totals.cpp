// The cumulative counters and the presence of each source, read for the
// metrics beside the snapshot (which keeps only rates and zeros).

#include <algorithm>
#include <unordered_set>

#include "collector/energy.h"
#include "collector/metrics.h"
#include "hw/hid.h"
#include "platform/registry.h"
#include "platform/sysctl.h"
#include "platform/text.h"

namespace pendra::collector {
namespace {

std::vector<InterfaceTotals> interfaceTotals(platform::Interfaces& interfaces) {
  std::vector<InterfaceTotals> out;
  const auto entries = interfaces.list();
  if (!entries) return out;
  std::unordered_set<std::string> seen;
  for (const platform::InterfaceEntry& e : *entries) {
    // An interface's link-level entry is the one with counters. A second
    // one under the same name, or under one that reads the same once its
    // invalid bytes are replaced, would be one series twice: a scrape error.
    if (!e.link) continue;
    std::string name = platform::toValidUtf8(e.name);
    if (!seen.insert(name).second) continue;
    out.push_back(InterfaceTotals{std::move(name), e.link->rxBytes64.value_or(e.link->rxBytes),
                                  e.link->txBytes64.value_or(e.link->txBytes)});
  }
  return out;
}

std::vector<SensorTemperature> sensorTemperatures(platform::HIDEvents& hid) {
  std::vector<SensorTemperature> out;
  std::unordered_set<std::string> seen;
  for (hw::HidTemperature& t : hw::hidTemperatures(hid)) {
    // A sensor without a name cannot be told from another one.
    std::string name = platform::toValidUtf8(t.name);
    if (name.empty() || !seen.insert(name).second) continue;
    out.push_back(SensorTemperature{std::move(name), t.celsius});
  }
  return out;
}

std::vector<ProcessEnergy> processEnergies(platform::Processes& processes) {
  std::vector<ProcessEnergy> out;
  eachProcessUsage(processes, [&](std::int32_t pid, const platform::UsageRecord& record) {
    // Only the nanojoule count has a known unit; the billed figure has none.
    const std::uint64_t nj = platform::usageField(record, platform::usagerecord::kEnergyNj);
    if (nj != 0) out.push_back(ProcessEnergy{pid, nj});
  });
  // A process listed twice would be one series twice.
  std::sort(out.begin(), out.end(), [](const ProcessEnergy& a, const ProcessEnergy& b) { return a.pid < b.pid; });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const ProcessEnergy& a, const ProcessEnergy& b) { return a.pid == b.pid; }),
            out.end());
  return out;
}

}  // namespace

Totals totalsSample(platform::Platform& p, bool processEnergy) {
  Totals t;
  t.cores = p.hostStats->processorTimes();
  t.load = p.hostStats->loadAverage();
  t.uptimeSec = p.processInfo->systemUptime();
  t.memory = p.hostStats->vmStatistics().has_value() && p.hostStats->kernelPageSize().has_value();
  t.swap = p.sysctl->read(platform::sysctlname::kSwapUsage).has_value();
  if (const auto drivers = p.registry->matchingServices(platform::registry::kBlockStorageDriver);
      drivers && !drivers->empty())
    t.disk = diskCumulative(p);
  t.interfaces = interfaceTotals(*p.interfaces);
  t.sensors = sensorTemperatures(*p.hid);
  if (processEnergy) t.processes = processEnergies(*p.processes);
  return t;
}

}  // namespace pendra::collector
