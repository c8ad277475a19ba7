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

// The modes a kernel counts processor time in, in the order dashboards
// list them.
enum class CpuMode : std::size_t { User, Nice, System, Idle, Iowait, Irq, Softirq, Steal };
inline constexpr std::size_t kCpuModes = 8;

// One logical processor's time in each mode as the kernel totals it since
// boot, in ticks of 1/kTicksPerSecond and at the kernel's own width; absent
// for a mode the system does not count.
struct ProcessorTimes {
  std::size_t number = 0;  // the system's processor number
  std::array<std::optional<std::uint64_t>, kCpuModes> ticks{};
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
  // The kernel's totals, one record per processor that reports; absent when
  // the call fails. A system whose ticks are its totals already hands those
  // over in the four modes they have.
  virtual std::optional<std::vector<ProcessorTimes>> processorTimes();
  virtual std::optional<VmStatistics> vmStatistics();
  // The kernel's page size in bytes; absent when unknown.
  virtual std::optional<std::uint64_t> kernelPageSize();
  // 1, 5 and 15 minute load averages; absent when the call fails.
  virtual std::optional<std::array<double, 3>> loadAverage();
};

}  // namespace pendra::platform
