#pragma once
// Host statistics: per-processor ticks, virtual-memory counts, load average.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pendra::platform {

// Cumulative ticks of one logical processor; each counter wraps at 2^32.
// Every backend counts in the kernels' user-visible tick of 1/100 second.
inline constexpr std::uint32_t kTicksPerSecond = 100;
struct CoreTicks {
  std::uint32_t user = 0;
  std::uint32_t system = 0;
  std::uint32_t idle = 0;
  std::uint32_t nice = 0;
};

// Page counts of the 64-bit virtual-memory statistics, in kernel pages.
struct VmStatistics {
  std::uint32_t active = 0;
  std::uint32_t wired = 0;
  std::uint32_t compressor = 0;
  std::uint32_t external = 0;
};

class HostStats {
 public:
  virtual ~HostStats();
  // One record per logical processor in platform order; absent when the call fails.
  virtual std::optional<std::vector<CoreTicks>> processorTicks();
  virtual std::optional<VmStatistics> vmStatistics();
  // The kernel's page size in bytes; absent when unknown.
  virtual std::optional<std::uint64_t> kernelPageSize();
  // 1, 5 and 15 minute load averages; absent when the call fails.
  virtual std::optional<std::array<double, 3>> loadAverage();
};

}  // namespace pendra::platform
