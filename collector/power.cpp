// Power draw of the machine, its processor and its graphics processor, from
// SMC power keys inside their plausibility windows; the battery's discharge,
// then the sum of the two parts, stand in for a missing whole-machine figure.

#include "collector/samplers.h"
#include "hw/codecs.h"

namespace pendra::collector {
namespace {

struct PowerKey {
  const char* key;
  bool total;  // whole machine; otherwise processor
};

constexpr PowerKey kMainKeys[] = {{"PSTR", true},  {"PDTR", true},  {"PCPT", false}, {"PHPC", false},
                                  {"PCPC", false}, {"PC0R", false}, {"PC0C", false}};
constexpr const char* kGpuKeys[] = {"PG0R", "PGTR", "PG0F", "PCPG"};

bool within(const std::optional<double>& v, double lo, double hi) { return v && *v > lo && *v < hi; }

}  // namespace

Power powerSample(platform::Platform& p, std::optional<std::uint32_t> smcConnection) {
  Power out;
  if (!smcConnection) {
    out.watts = batteryDischargeWatts(p);
    return out;
  }
  std::optional<double> total;
  // All seven are read on every sample, even once both groups have a figure.
  for (const PowerKey& k : kMainKeys) {
    const auto v = hw::smcNumber(*p.smc, *smcConnection, k.key);
    if (!within(v, 0.2, 250)) continue;
    auto& slot = k.total ? total : out.cpuWatts;
    if (!slot) slot = v;
  }
  for (const char* key : kGpuKeys) {
    const auto v = hw::smcNumber(*p.smc, *smcConnection, key);
    if (within(v, 0.05, 150)) {
      out.gpuWatts = v;
      break;
    }
  }
  if (total) {
    out.watts = total;
  } else if (const auto battery = batteryDischargeWatts(p)) {
    out.watts = battery;
  } else if (out.cpuWatts && out.gpuWatts) {
    out.watts = *out.cpuWatts + *out.gpuWatts;
  }
  return out;
}

}  // namespace pendra::collector
