#pragma once
// The per-process energy dump and the energy-model sampling entry point.
// Both are exported under plain names; underneath, functions that take the
// platform, the pause and the diagnostics stream explicitly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "collector/entry.h"
#include "platform/platform.h"

extern "C" {

// Average powers over the time since the previous measurement.
struct energy_model_watts {
  double cpu_watts;
  double gpu_watts;
  double total_watts;  // the package, else CPU plus GPU
  double valid;        // 1.0 for a valid measurement, else 0.0 (and all zero)
};

// Writes one JSON object from process id to energy on standard output.
void pendra_dump_process_energy(void);
// Measures on the installed platform; the first call blocks about 300 ms.
struct energy_model_watts pendra_energy_model_sample(void);
}

static_assert(sizeof(energy_model_watts) == 4 * sizeof(double));
static_assert(offsetof(energy_model_watts, cpu_watts) == 0);
static_assert(offsetof(energy_model_watts, gpu_watts) == 8);
static_assert(offsetof(energy_model_watts, total_watts) == 16);
static_assert(offsetof(energy_model_watts, valid) == 24);

namespace pendra::collector {

// The platform the two exported functions use; the entry point installs the
// one it runs on. Before that every source is unavailable.
void installEnergyPlatform(const platform::Platform& p);

void dumpProcessEnergy(platform::Processes& processes, std::FILE* out);

// Every listed process that gives its usage record, in list order.
void eachProcessUsage(platform::Processes& processes,
                      const std::function<void(std::int32_t, const platform::UsageRecord&)>& visit);

// Channel name to joules, for one measurement.
using ChannelTable = std::map<std::string, double>;

// A channel's raw count in joules, by its unit label (nullptr when it has
// none or the library offers no labels) and its name.
double channelJoules(std::uint64_t raw, const char* unit, const std::string& name);

struct Energies {
  double cpu = 0;
  double gpu = 0;
  double package = 0;
};
Energies energiesFrom(const ChannelTable& table);

// The record for energies over `intervalSec`, the plausibility limits applied.
energy_model_watts wattsFrom(const Energies& e, double intervalSec);

// What the energy module keeps from one call to the next.
struct EnergyModelState {
  bool attempted = false;
  bool ok = false;
  std::shared_ptr<platform::ReportLibrary> library;
  bool hasUnitLabels = false;
  platform::ReportRef subscription = 0;
  platform::ReportRef subscribed = 0;
  platform::ReportRef prevSamples = 0;
  double prevAt = 0;
};

// Each domain's energy as the channels count it (the system's own totals,
// which start at its boot), without a pause or a second sample; absent when
// the library cannot be used. A domain without a channel is 0.
std::optional<Energies> energyTotals(EnergyModelState& state, platform::Platform& p, std::FILE* err);

// One measurement; diagnostics go to `err` while PENDRA_DEBUG_POWER is set.
energy_model_watts energyModelSample(EnergyModelState& state, platform::Platform& p, const Sleep& sleep,
                                     std::FILE* err);

}  // namespace pendra::collector
