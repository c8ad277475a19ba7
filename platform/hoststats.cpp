#include "platform/hoststats.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
HostStats::~HostStats() = default;

std::optional<std::vector<CoreTicks>> HostStats::processorTicks() { return std::nullopt; }

std::optional<VmStatistics> HostStats::vmStatistics() { return std::nullopt; }

std::optional<std::uint64_t> HostStats::kernelPageSize() { return std::nullopt; }

std::optional<std::array<double, 3>> HostStats::loadAverage() { return std::nullopt; }

}  // namespace pendra::platform
