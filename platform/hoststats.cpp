/*
 * Fallback answers of a host-statistics source: the base class reports each reading as absent, and
 * a backend overrides what its system can supply. processorTimes is the exception, built from the
 * virtual processorTicks, so overriding the ticks alone yields both.
 */
#include "platform/hoststats.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
HostStats::~HostStats() = default;

std::optional<std::vector<CoreTicks>> HostStats::processorTicks() { return std::nullopt; }

std::optional<std::vector<ProcessorTimes>> HostStats::processorTimes() {
  const auto ticks = processorTicks();
  if (!ticks) return std::nullopt;
  std::vector<ProcessorTimes> out(ticks->size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const CoreTicks& c = (*ticks)[i];
    // The position in the tick list serves as the processor number; modes not set below stay
    // absent rather than zero.
    out[i].number = i;
    out[i].ticks[static_cast<std::size_t>(CpuMode::User)] = c.user;
    out[i].ticks[static_cast<std::size_t>(CpuMode::Nice)] = c.nice;
    out[i].ticks[static_cast<std::size_t>(CpuMode::System)] = c.system;
    out[i].ticks[static_cast<std::size_t>(CpuMode::Idle)] = c.idle;
  }
  return out;
}

std::optional<VmStatistics> HostStats::vmStatistics() { return std::nullopt; }

std::optional<std::uint64_t> HostStats::kernelPageSize() { return std::nullopt; }

std::optional<std::array<double, 3>> HostStats::loadAverage() { return std::nullopt; }

}  // namespace pendra::platform
