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

// One "cpuN" line of /proc/stat at the kernel's full width: user; system
// with irq and softirq; idle with iowait; nice.
struct ProcessorTicks {
  std::size_t number = 0;  // N, the kernel's processor number
  std::array<std::uint64_t, 4> ticks{};  // user, system, idle, nice
  // The line's own fields in the seam's mode order, as many as it has.
  std::array<std::uint64_t, kCpuModes> modes{};
  std::size_t modeCount = 0;
};
// Processor numbers at and past this are not real ones.
inline constexpr std::size_t kMaxProcessors = 8192;
// The "cpuN" lines in order, the first for each N; absent when there is none.
std::optional<std::vector<ProcessorTicks>> parseProcStat(std::string_view text);

// Turns the kernel's 64-bit counters into the seam's 32-bit ones, one record
// per processor number up to the highest seen so far: an offline processor
// (no line) keeps its place with counters that do not move. Each counter
// grows by what the kernel's grew since the last reading and not at all
// when that went down (iowait may, and a processor's counters may when it
// was replaced), counted from the first reading of each processor.
class ProcessorCounters {
 public:
  std::vector<CoreTicks> update(const std::vector<ProcessorTicks>& reading);

 private:
  struct Counted {
    bool seen = false;
    std::array<std::uint64_t, 4> last{};
    std::array<std::uint32_t, 4> out{};
  };
  std::vector<Counted> processors_;
};

// /proc/meminfo figures in kB, each absent when the line is missing.
struct MemInfo {
  std::optional<std::uint64_t> memTotal, memFree, memAvailable, active, activeFile, inactiveFile, unevictable,
      mlocked, sReclaimable, zswap, swapTotal, swapFree;
};

// Memory that programs could have without swapping, in kB: MemAvailable, or
// on kernels before 3.14, which lack it, the kernel's own estimate from free
// memory, the page cache and reclaimable slab less the low watermark
// (`lowKb`). Absent without MemFree either.
std::optional<std::uint64_t> availableKb(const MemInfo& m, std::uint64_t lowKb);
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
  explicit MemInfoFile(std::string path) : file_(std::move(path), linuxfs::KernelFile::End::kShortRead) {}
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
  std::optional<std::vector<ProcessorTimes>> processorTimes() override;
  std::optional<VmStatistics> vmStatistics() override;
  std::optional<std::uint64_t> kernelPageSize() override;
  std::optional<std::array<double, 3>> loadAverage() override;

 private:
  std::string root_;
  std::shared_ptr<MemInfoFile> meminfo_;
  linuxfs::KernelFile stat_, loadavg_;
  ProcessorCounters processors_;
  // The last reading of /proc/stat for the ticks, which the totals of the
  // same sample take instead of having the kernel print the file again
  // (its interrupt counts make it the dearest file of a sample).
  std::optional<std::vector<ProcessorTicks>> lastStat_;
  bool statTaken_ = true;
  std::optional<std::uint64_t> lowWatermarkKb_;  // read the first time MemAvailable is missing
  std::vector<linuxfs::KernelFile> zram_;
};

}  // namespace pendra::platform::kernel
