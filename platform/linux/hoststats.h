#pragma once
// Processor ticks, memory and load on Linux: /proc/stat, /proc/meminfo,
// /proc/loadavg and zram devices, and the pure parsers of their text.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hoststats.h"
#include "platform/linux/kernelfile.h"

namespace pendra::platform::kernel {

// The "cpuN" lines of /proc/stat in order: user; system with irq and softirq;
// idle with iowait; nice; each cut to 32 bits. Absent when there is none.
std::optional<std::vector<CoreTicks>> parseProcStat(std::string_view text);

// /proc/meminfo figures in kB, each absent when the line is missing.
struct MemInfo {
  std::optional<std::uint64_t> memTotal, active, activeFile, inactiveFile, unevictable, mlocked, zswap,
      swapTotal, swapFree;
};
MemInfo parseMeminfo(std::string_view text);

std::optional<std::array<double, 3>> parseLoadavg(std::string_view text);
// Bytes of memory a zram device uses for what it holds (mm_stat, third field).
std::optional<std::uint64_t> parseZramUsed(std::string_view text);

// /proc/meminfo, shared by the memory figures that one sample asks for in
// turn: a fresh reading for the page counts, which the named values of
// memory size and swap then take, each at most once, instead of having the
// kernel print the whole file three times per sample.
class MemInfoFile {
 public:
  enum Taker { kMemSize, kSwapUsage, kTakers };
  explicit MemInfoFile(std::string path) : file_(std::move(path)) {}
  std::optional<MemInfo> fresh();
  // The last fresh reading if this taker has not had it yet, else a fresh one.
  std::optional<MemInfo> take(Taker taker);

 private:
  linuxfs::KernelFile file_;
  std::optional<MemInfo> last_;
  std::uint64_t generation_ = 0;
  std::array<std::uint64_t, kTakers> taken_{};
};

class LinuxHostStats final : public HostStats {
 public:
  LinuxHostStats(std::string root, std::shared_ptr<MemInfoFile> meminfo);
  std::optional<std::vector<CoreTicks>> processorTicks() override;
  std::optional<VmStatistics> vmStatistics() override;
  std::optional<std::uint64_t> kernelPageSize() override;
  std::optional<std::array<double, 3>> loadAverage() override;

 private:
  std::string root_;
  std::shared_ptr<MemInfoFile> meminfo_;
  linuxfs::KernelFile stat_, loadavg_;
  std::vector<linuxfs::KernelFile> zram_;
};

}  // namespace pendra::platform::kernel
