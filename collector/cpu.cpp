/*
 * Turns cumulative tick counts into per-core load and averages by comparing each reading with the
 * one before. The caller keeps the earlier reading in prevCore and passes it back each time; a
 * call with an empty prevCore reports zeros and only sets the baseline. A failed reading leaves
 * the baseline alone and gives no cores.
 */
#include <algorithm>
#include <array>
#include <cstdint>

#include "collector/samplers.h"

namespace pendra::collector {
namespace {

double clampPercent(double v) { return std::clamp(v, 0.0, 100.0); }

// Tick counters wrap at 2^32, so every sum and difference is taken in 32 bits.
std::uint32_t sub32(std::uint32_t a, std::uint32_t b) { return static_cast<std::uint32_t>(a - b); }

}  // namespace

CPU cpuSample(platform::Platform& p, std::vector<CoreSample>& prevCore) {
  std::vector<double> cores;
  double busySum = 0;
  double userSum = 0;
  double sysSum = 0;

  const auto ticks = p.hostStats->processorTicks();
  if (ticks) {
    std::vector<CoreSample> next;
    next.reserve(ticks->size());
    cores.reserve(ticks->size());
    // After a change in the number of cores the old entries no longer match by index, so this
    // round gives zeros while a new baseline is stored.
    const bool comparable = prevCore.size() == ticks->size();
    for (std::size_t i = 0; i < ticks->size(); ++i) {
      const platform::CoreTicks& t = (*ticks)[i];
      const auto user = static_cast<std::uint32_t>(t.user + t.nice);
      const auto total = static_cast<std::uint32_t>(user + t.system + t.idle);
      const CoreSample now{total, t.idle, user, t.system};
      next.push_back(now);
      if (!comparable) {
        cores.push_back(0);
        continue;
      }
      const CoreSample& old = prevCore[i];
      const std::uint32_t dTotal = sub32(now.total, old.total);
      // No tick has passed since the last reading; this avoids a division by zero and counts the
      // core as idle.
      if (dTotal == 0) {
        cores.push_back(0);
        continue;
      }
      const double total64 = static_cast<double>(dTotal);
      // With 200 ticks passed and 150 of them idle, busy is (1 - 150 / 200) * 100 = 25.
      const double busy = clampPercent((1.0 - static_cast<double>(sub32(now.idle, old.idle)) / total64) * 100.0);
      cores.push_back(busy);
      busySum += busy;
      userSum += clampPercent(static_cast<double>(sub32(now.user, old.user)) / total64 * 100.0);
      sysSum += clampPercent(static_cast<double>(sub32(now.system, old.system)) / total64 * 100.0);
    }
    prevCore = std::move(next);
  }

  const double load = p.hostStats->loadAverage().value_or(std::array<double, 3>{0, 0, 0})[0];
  const std::int64_t perf0 = platform::sysctlInt(*p.sysctl, platform::sysctlname::kPerfLevel0Cpus);
  const std::int64_t perf1 = platform::sysctlInt(*p.sysctl, platform::sysctlname::kPerfLevel1Cpus);
  // With no cores the divisor is 1, so the averages are 0 and not 0 / 0.
  const double n = cores.empty() ? 1.0 : static_cast<double>(cores.size());

  CPU cpu;
  cpu.percent = busySum / n;
  cpu.user = userSum / n;
  cpu.sys = sysSum / n;
  cpu.load = load;
  cpu.perfCount = perf0 > 0 ? perf0 : static_cast<std::int64_t>(cores.size());
  cpu.effCount = perf1 > 0 ? perf1 : 0;
  cpu.cores = std::move(cores);
  return cpu;
}

}  // namespace pendra::collector
