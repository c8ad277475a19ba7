// The cumulative counters and the presence of each source, read for the
// metrics beside the snapshot (which keeps only rates and zeros).

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "collector/energy.h"
#include "collector/metrics.h"
#include "collector/samplers.h"
#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcclient.h"
#include "hw/smcfans.h"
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
    // A sensor is told from another by its chip and its name there where
    // the system places it, else by its name; one without cannot be.
    std::string name = platform::toValidUtf8(t.name);
    SensorTemperature s{name, t.celsius};
    if (t.chip && t.sensor && !t.chip->empty() && !t.sensor->empty()) {
      s.chip = platform::toValidUtf8(*t.chip);
      s.sensor = platform::toValidUtf8(*t.sensor);
      s.label = platform::toValidUtf8(t.label.value_or(""));
      s.chipName = platform::toValidUtf8(t.chipName.value_or(""));
    }
    const std::string key = s.chip.empty() ? name : s.chip + '\0' + s.sensor;
    if (key.empty() || !seen.insert(key).second) continue;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<FanTotals> fanTotals(platform::SMCTransport& smc) {
  std::vector<FanTotals> out;
  const auto conn = hw::smcOpen(smc);
  if (!conn) return out;
  const int count = hw::fanCount(smc, *conn);
  const auto key = [&](int i, const char* suffix) -> std::optional<double> {
    const auto v = hw::smcNumber(smc, *conn, platform::smcFanKey(i, suffix));
    return v && std::isfinite(*v) ? v : std::nullopt;
  };
  for (int i = 0; i < count; ++i) {
    FanTotals f;
    f.index = i;
    if (const auto source = smc.fanSource(static_cast<std::size_t>(i))) {
      f.chip = platform::toValidUtf8(source->chip);
      f.sensor = platform::toValidUtf8(source->sensor);
      f.chipName = platform::toValidUtf8(source->chipName);
    }
    auto mode = key(i, platform::smckey::kMode);
    if (!mode) mode = key(i, platform::smckey::kModeOld);
    if (mode) f.manual = *mode == 1;
    // Without manual control a target of 0 is none asked for.
    f.target = key(i, platform::smckey::kTarget);
    if (f.target && *f.target == 0 && !f.manual.value_or(false)) f.target.reset();
    f.minimum = key(i, platform::smckey::kMinimum);
    f.maximum = key(i, platform::smckey::kMaximum);
    out.push_back(std::move(f));
  }
  smc.close(*conn);
  return out;
}

std::optional<BatteryTotals> batteryTotals(platform::Registry& registry) {
  const auto entries = registry.matchingServices(platform::registry::kSmartBattery);
  if (!entries || entries->empty()) return std::nullopt;
  const auto props = registry.properties(entries->front());
  if (!props) return std::nullopt;
  BatteryTotals b;
  const auto millivolts = signedMilli(props->find(platform::registry::kVoltage));
  if (!millivolts || !(*millivolts > 0) || !std::isfinite(*millivolts)) return b;
  b.volts = *millivolts / 1000;
  auto milliamps = signedMilli(props->find(platform::registry::kInstantAmperage));
  if (!milliamps) milliamps = signedMilli(props->find(platform::registry::kAmperage));
  if (milliamps && std::isfinite(*milliamps)) b.watts = std::fabs(*milliamps) / 1000 * *b.volts;
  // Charge left at the voltage now: what the battery would give at it.
  if (const auto mah = cfNumber(props->find(platform::registry::kRawCurrentCapacity)); mah && *mah >= 0 && std::isfinite(*mah))
    b.joules = *mah / 1000 * *b.volts * 3600;
  return b;
}

// One name per chip, the first one given: a chip is one series.
std::vector<ChipName> chipNames(const std::vector<SensorTemperature>& sensors, const std::vector<FanTotals>& fans) {
  std::vector<ChipName> out;
  const auto add = [&](const std::string& chip, const std::string& name) {
    if (chip.empty() || name.empty()) return;
    for (const ChipName& c : out)
      if (c.chip == chip) return;
    out.push_back(ChipName{chip, name});
  };
  for (const SensorTemperature& s : sensors) add(s.chip, s.chipName);
  for (const FanTotals& f : fans) add(f.chip, f.chipName);
  std::sort(out.begin(), out.end(), [](const ChipName& a, const ChipName& b) { return a.chip < b.chip; });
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

Totals totalsSample(platform::Platform& p, bool processEnergy, EnergyModelState* energy) {
  Totals t;
  t.cores = p.hostStats->processorTimes();
  t.load = p.hostStats->loadAverage();
  t.uptimeSec = p.processInfo->systemUptime();
  t.memory = p.hostStats->vmStatistics().has_value() && p.hostStats->kernelPageSize().has_value();
  if (const auto record = p.sysctl->read(platform::sysctlname::kSwapUsage)) {
    t.swap = true;
    // Its total and available bytes, 64 bits each from its start; a short
    // record reads as zeros where it ends.
    const auto field = [&](std::size_t at) {
      std::uint64_t v = 0;
      for (std::size_t i = 0; i < 8 && at + i < record->size(); ++i)
        v |= static_cast<std::uint64_t>((*record)[at + i]) << (8 * i);
      return v;
    };
    t.swapTotal = field(0);
    t.swapFree = field(8);
  }
  if (const auto drivers = p.registry->matchingServices(platform::registry::kBlockStorageDriver);
      drivers && !drivers->empty())
    t.disk = diskCumulative(p);
  t.interfaces = interfaceTotals(*p.interfaces);
  t.sensors = sensorTemperatures(*p.hid);
  t.fans = fanTotals(*p.smc);
  t.chips = chipNames(t.sensors, t.fans);
  t.battery = batteryTotals(*p.registry);
  if (energy != nullptr) {
    if (const auto e = energyTotals(*energy, p, stderr)) {
      // A domain the report has no channel for counts 0: no series.
      const auto counted = [](double j) { return j > 0 && std::isfinite(j) ? std::optional(j) : std::nullopt; };
      t.energy = EnergyTotals{counted(e->cpu), counted(e->gpu), counted(e->package)};
    }
  }
  if (processEnergy) t.processes = processEnergies(*p.processes);
  return t;
}

}  // namespace pendra::collector
