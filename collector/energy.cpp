// Energy per process from the resource-usage records, and average CPU, GPU
// and package power from the energy-report library's channels.

#include "collector/energy.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace pendra::collector {
namespace {

using platform::ReportRef;

// Diagnostics only while the variable is set; it is read at every message,
// so a host can switch them on in a running process.
[[gnu::format(printf, 2, 3)]] void debug(std::FILE* err, const char* format, ...) {
  if (std::getenv("PENDRA_DEBUG_POWER") == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(err, format, args);
  va_end(args);
}

// "%p" takes a void pointer; the value is only printed, never followed.
void* asPointer(ReportRef ref) { return reinterpret_cast<void*>(ref); }

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for a negative char, so bytes above 127 go through unsigned char first.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

constexpr std::size_t kMaxProcesses = 8192;
// This is 0.3 s and must stay above kShortestInterval: with a pause under 0.2 s the first call
// could find its interval too short and return zeros.
constexpr std::uint32_t kFirstPauseUs = 300000;
constexpr double kShortestInterval = 0.2;

// Loads the library once per process; false when it is not usable.
bool load(EnergyModelState& s, platform::Platform& p, std::FILE* err) {
  // Each state gets one try, and its failure is remembered. attempted is set before the work
  // starts, so every early return below counts as a failed try.
  if (s.attempted) {
    if (s.ok) return true;
    debug(err, "energy-model load failed\n");
    return false;
  }
  s.attempted = true;
  platform::OpenedReportLibrary opened = p.reportLibraries->open(platform::kReportLibraryPath);
  if (!opened.library) {
    debug(err, "dlopen libIOReport: %s\n", opened.error.c_str());
    debug(err, "energy-model load failed\n");
    return false;
  }
  platform::ReportLibrary& lib = *opened.library;
  bool required = true;
  for (const char* name : platform::kReportFunctions) {
    // Unit labels are optional, since channelJoules can go by the channel's name; any other
    // function missing makes the library unusable.
    if (std::string_view(name) != platform::reportfn::kChannelGetUnitLabel) required = required && lib.hasFunction(name);
  }
  if (!required) {
    debug(err, "missing IOReport symbol\n");
    debug(err, "energy-model load failed\n");
    return false;
  }
  s.hasUnitLabels = lib.hasFunction(platform::reportfn::kChannelGetUnitLabel);

  ReportRef channels = lib.copyChannelsInGroup(platform::reportgroup::kEnergyModel);
  debug(err, "Energy Model channels=%p\n", asPointer(channels));
  if (channels == 0) channels = lib.copyChannelsInGroup(platform::reportgroup::kEnergyModelShort);
  if (channels == 0) {
    debug(err, "no Energy Model / PMP channels\n");
    debug(err, "energy-model load failed\n");
    return false;
  }
  ReportRef subscribed = 0;
  const ReportRef subscription = lib.createSubscription(channels, subscribed);
  lib.release(channels);
  debug(err, "sub=%p subscribed=%p\n", asPointer(subscription), asPointer(subscribed));
  // Either reference may come back without the other, so each is released on its own.
  if (subscription == 0 || subscribed == 0) {
    if (subscription != 0) lib.release(subscription);
    if (subscribed != 0) lib.release(subscribed);
    debug(err, "energy-model load failed\n");
    return false;
  }
  // The state is filled in only once everything has worked, so ok never stands beside a missing
  // library or a zero reference.
  s.library = std::move(opened.library);
  s.subscription = subscription;
  s.subscribed = subscribed;
  s.ok = true;
  return true;
}

}  // namespace

void eachProcessUsage(platform::Processes& processes,
                      const std::function<void(std::int32_t, const platform::UsageRecord&)>& visit) {
  std::vector<std::int32_t> ids(kMaxProcesses);
  const int bytes = processes.listIds(ids);
  if (bytes <= 0) return;
  // A backend never fills more than the buffer; the bound keeps a faulty
  // count from reading past it.
  const std::size_t count = std::min(static_cast<std::size_t>(bytes) / sizeof(std::int32_t), ids.size());
  platform::UsageRecord record;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t pid = ids[i];
    if (pid <= 0) continue;
    // One record serves all processes; without clearing it, a field the backend leaves unwritten
    // would show the previous process's figure.
    record.fill(0);
    if (processes.usage(pid, record) != 0) continue;
    visit(pid, record);
  }
}

void dumpProcessEnergy(platform::Processes& processes, std::FILE* out) {
  std::fputc('{', out);
  bool first = true;
  eachProcessUsage(processes, [&](std::int32_t pid, const platform::UsageRecord& record) {
    // The billed figure stands in when the first field is 0, and a process with neither is left
    // out. first changes only after a print, which keeps the commas right: {"12":500,"40":7}.
    std::uint64_t energy = platform::usageField(record, platform::usagerecord::kEnergyNj);
    if (energy == 0) energy = platform::usageField(record, platform::usagerecord::kBilledEnergy);
    if (energy == 0) return;
    std::fprintf(out, "%s\"%d\":%llu", first ? "" : ",", pid, static_cast<unsigned long long>(energy));
    first = false;
  });
  std::fputs("}\n", out);
  std::fflush(out);
}

double channelJoules(std::uint64_t raw, const char* unit, const std::string& name) {
  const double value = static_cast<double>(raw);
  // A label decides before the name does: a raw 5000000 is 0.005 J under "nJ" and 5000 J under
  // "mJ". A label that matches none of these is read as millijoules, and an empty one counts as no
  // label.
  if (unit != nullptr && unit[0] != '\0') {
    const std::string_view label(unit);
    if (contains(label, "nJ")) return value / 1e9;
    if (contains(label, "uJ")) return value / 1e6;
    if (contains(label, "mJ")) return value / 1000;
    if (label == "J" || label == "joule") return value;
    return value / 1000;
  }
  // Unlabelled GPU energy comes in nanojoules, everything else in millijoules.
  return contains(upper(name), "GPU ENERGY") ? value / 1e9 : value / 1000;
}

// Each domain is settled by itself: a channel of the exact name wins, and only without it are
// matching channels added up, so that a total is not summed with its own parts. A domain that
// nothing matches stays 0.
Energies energiesFrom(const ChannelTable& table) {
  Energies e;
  auto exact = [&](const char* name) -> std::optional<double> {
    const auto it = table.find(name);
    return it == table.end() ? std::nullopt : std::optional<double>(it->second);
  };

  if (const auto cpu = exact(platform::reportgroup::kCpuEnergy)) {
    e.cpu = *cpu;
  } else {
    for (const auto& [name, joules] : table) {
      const std::string u = upper(name);
      if (u == "CPU ENERGY") continue;
      // "PACC0_CPU" and "EACC_CPU" are added; "PACC0_CPU1" does not end in "_CPU" and is left out.
      if (u == "CPU" || (u.ends_with("_CPU") && (contains(u, "PACC") || contains(u, "EACC")))) e.cpu += joules;
    }
  }

  if (const auto gpu = exact(platform::reportgroup::kGpuEnergy)) {
    e.gpu = *gpu;
  } else if (const auto gpu0 = exact("GPU0")) {
    e.gpu = *gpu0;
  } else {
    for (const auto& [name, joules] : table) {
      const std::string u = upper(name);
      if (contains(u, "SRAM")) continue;
      const bool gpuPrefix = u.starts_with("GPU");
      // The length limit admits short numbered names: "GPU1" has 4 characters and counts,
      // "GPU_CS1" has 7 and does not.
      if (u == "GPU ENERGY" || u == "GPU0" || u == "GPU" || (gpuPrefix && contains(u, "ENERGY")) ||
          (gpuPrefix && u.size() <= 6))
        e.gpu += joules;
    }
  }

  if (const auto package = exact(platform::reportgroup::kPackageEnergy)) {
    e.package = *package;
  } else {
    for (const auto& [name, joules] : table) {
      const std::string u = upper(name);
      if (contains(u, "PACKAGE") || u == "ENERGY MODEL" || u == "PMP") e.package += joules;
    }
  }
  return e;
}

// intervalSec must be above 0; energyModelSample passes at least 0.2. With 3 J of CPU, 1.5 J of
// GPU and no package energy over 0.5 s, the result is 6, 3 and 9 W.
energy_model_watts wattsFrom(const Energies& e, double intervalSec) {
  energy_model_watts w{0.0, 0.0, 0.0, 0.0};
  if (e.cpu <= 0 && e.gpu <= 0 && e.package <= 0) return w;
  w.cpu_watts = e.cpu / intervalSec;
  w.gpu_watts = e.gpu / intervalSec;
  w.total_watts = (e.package > 0 ? e.package : e.cpu + e.gpu) / intervalSec;
  // One figure past its limit voids the whole record, because all of them come from the same
  // measurement.
  if (w.cpu_watts > 250 || w.gpu_watts > 250 || w.total_watts > 400) return energy_model_watts{0.0, 0.0, 0.0, 0.0};
  w.valid = 1.0;
  return w;
}

namespace {

// Each channel's joules in a sample or a delta.
ChannelTable tableOf(EnergyModelState& s, ReportRef sample) {
  platform::ReportLibrary& lib = *s.library;
  ChannelTable table;
  lib.iterate(sample, [&](ReportRef channel) {
    const char* name = lib.channelName(channel);
    if (name == nullptr) return 0;
    const auto raw = static_cast<std::uint64_t>(lib.integerValue(channel));
    const char* unit = s.hasUnitLabels ? lib.unitLabel(channel) : nullptr;
    table[name] = channelJoules(raw, unit, name);
    return 0;
  });
  return table;
}

}  // namespace

std::optional<Energies> energyTotals(EnergyModelState& s, platform::Platform& p, std::FILE* err) {
  if (!load(s, p, err)) return std::nullopt;
  // prevSamples is left alone, so reading the totals between two measurements does not shift the
  // interval of energyModelSample.
  const ReportRef samples = s.library->createSamples(s.subscription, s.subscribed);
  if (samples == 0) return std::nullopt;
  const Energies e = energiesFrom(tableOf(s, samples));
  s.library->release(samples);
  return e;
}

energy_model_watts energyModelSample(EnergyModelState& s, platform::Platform& p, const Sleep& sleep,
                                     std::FILE* err) {
  const energy_model_watts zero{0.0, 0.0, 0.0, 0.0};
  if (!load(s, p, err)) return zero;
  platform::ReportLibrary& lib = *s.library;

  ReportRef samples = lib.createSamples(s.subscription, s.subscribed);
  if (samples == 0) {
    debug(err, "energy-model createSamples failed\n");
    return zero;
  }
  double now = p.clock->now();
  if (s.prevSamples == 0) {
    // A first call pauses briefly so that it can report a figure at once.
    s.prevSamples = samples;
    s.prevAt = now;
    sleep(kFirstPauseUs);
    samples = lib.createSamples(s.subscription, s.subscribed);
    // The first sample stays in the state as the base, so the next call measures from it without a
    // pause.
    if (samples == 0) return zero;
    now = p.clock->now();
  }

  const double interval = now - s.prevAt;
  // The new sample is dropped and the old base kept, so the interval goes on growing over quick
  // calls. With a base at 10.0 s, a call at 10.1 s returns zeros and one at 10.25 s measures over
  // 0.25 s.
  if (interval < kShortestInterval) {
    lib.release(samples);
    return zero;
  }
  const ReportRef delta = lib.createSamplesDelta(s.prevSamples, samples);
  // Released only now, since the delta needs both samples. The new sample passes to the state and
  // becomes the next base even when the delta failed.
  lib.release(s.prevSamples);
  s.prevSamples = samples;
  s.prevAt = now;
  if (delta == 0) return zero;

  const ChannelTable table = tableOf(s, delta);
  lib.release(delta);

  debug(err, "Pendra energy n=%lu\n", static_cast<unsigned long>(table.size()));
  for (const auto& [name, joules] : table) debug(err, "  %s = %f\n", name.c_str(), joules);

  return wattsFrom(energiesFrom(table), interval);
}

namespace {

platform::Platform& installedPlatform() {
  static platform::Platform p = platform::unavailablePlatform(std::make_shared<platform::SystemClock>());
  return p;
}

}  // namespace

// Install before the first exported sample: its state tries to open the library just once, so a
// platform installed later changes the clock but not the library or a failed try.
void installEnergyPlatform(const platform::Platform& p) { installedPlatform() = p; }

}  // namespace pendra::collector

extern "C" void pendra_dump_process_energy(void) {
  pendra::collector::dumpProcessEnergy(*pendra::collector::installedPlatform().processes, stdout);
}

extern "C" energy_model_watts pendra_energy_model_sample(void) {
  // The module's state lives as long as the process, as the library does.
  static pendra::collector::EnergyModelState state;
  return pendra::collector::energyModelSample(state, pendra::collector::installedPlatform(),
                                               [](std::uint32_t us) { ::usleep(us); }, stderr);
}
