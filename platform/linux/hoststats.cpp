// Host statistics from /proc/stat, /proc/meminfo, /proc/loadavg and zram.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/linux/parse.h"
#include "platform/linux/hoststats.h"

namespace pendra::platform::kernel {
namespace {

using linuxfs::Lines;
using linuxfs::parseU64;
using linuxfs::Tokens;

std::uint32_t low32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

// Page counts are 32 bits; a figure beyond them saturates rather than wraps.
std::uint32_t pages(std::uint64_t bytes, std::uint64_t pageSize) {
  const std::uint64_t n = bytes / pageSize;
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(n);
}

std::uint64_t kib(std::optional<std::uint64_t> kb) {
  const std::uint64_t v = kb.value_or(0);
  return v > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max() : v * 1024;
}

}  // namespace

std::optional<std::vector<ProcessorTicks>> parseProcStat(std::string_view text) {
  std::vector<ProcessorTicks> out;
  std::vector<bool> listed;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    Tokens tokens(line);
    std::string_view label;
    if (!tokens.next(label)) continue;
    if (!label.starts_with("cpu")) {
      // The processors' lines come first; what follows (every interrupt's
      // count, thousands of figures) is not needed.
      if (!out.empty()) break;
      continue;
    }
    if (label.size() < 4) continue;
    const auto number = parseU64(label.substr(3));
    if (!number || *number >= kMaxProcessors) continue;
    // user nice system idle iowait irq softirq steal (the seam's mode order)
    // guest guest_nice; older kernels stop after idle.
    static_assert(static_cast<std::size_t>(CpuMode::Iowait) == 4 && static_cast<std::size_t>(CpuMode::Steal) == 7);
    ProcessorTicks t;
    t.modeCount = linuxfs::readNumbers(tokens, t.modes);
    if (t.modeCount < 4) continue;
    const auto n = static_cast<std::size_t>(*number);
    if (listed.size() <= n) listed.resize(n + 1);
    if (listed[n]) continue;
    listed[n] = true;
    const auto& f = t.modes;  // the missing ones are 0
    t.number = n;
    t.ticks = {f[0], f[2] + f[5] + f[6], f[3] + f[4], f[1]};
    out.push_back(t);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::vector<CoreTicks> ProcessorCounters::update(const std::vector<ProcessorTicks>& reading) {
  for (const ProcessorTicks& r : reading) {
    if (processors_.size() <= r.number) processors_.resize(r.number + 1);
    Counted& c = processors_[r.number];
    for (std::size_t k = 0; k < c.out.size(); ++k) {
      if (c.seen && r.ticks[k] > c.last[k]) c.out[k] = static_cast<std::uint32_t>(c.out[k] + low32(r.ticks[k] - c.last[k]));
      c.last[k] = r.ticks[k];
    }
    c.seen = true;
  }
  std::vector<CoreTicks> out;
  out.reserve(processors_.size());
  for (const Counted& c : processors_) out.push_back({c.out[0], c.out[1], c.out[2], c.out[3]});
  return out;
}

MemInfo parseMeminfo(std::string_view text) {
  MemInfo m;
  static const std::array<std::pair<std::string_view, std::optional<std::uint64_t> MemInfo::*>, 12> kFields = {{
      {"MemTotal:", &MemInfo::memTotal},
      {"MemFree:", &MemInfo::memFree},
      {"MemAvailable:", &MemInfo::memAvailable},
      {"Active:", &MemInfo::active},
      {"Active(file):", &MemInfo::activeFile},
      {"Inactive(file):", &MemInfo::inactiveFile},
      {"Unevictable:", &MemInfo::unevictable},
      {"Mlocked:", &MemInfo::mlocked},
      {"SReclaimable:", &MemInfo::sReclaimable},
      {"Zswap:", &MemInfo::zswap},
      {"SwapTotal:", &MemInfo::swapTotal},
      {"SwapFree:", &MemInfo::swapFree},
  }};
  Lines lines(text);
  std::string_view line;
  std::size_t found = 0;
  // The wanted lines come early; the file runs on for dozens more.
  while (found < kFields.size() && lines.next(line)) {
    Tokens tokens(line);
    std::string_view key, value;
    if (!tokens.next(key) || !tokens.next(value)) continue;
    for (const auto& [name, field] : kFields) {
      if (key == name) {
        if (!(m.*field)) ++found;
        if (const auto v = parseU64(value)) m.*field = *v;
        break;
      }
    }
  }
  return m;
}

std::optional<std::uint64_t> availableKb(const MemInfo& m, std::uint64_t lowKb) {
  if (m.memAvailable) return m.memAvailable;
  if (!m.memFree) return std::nullopt;
  // As the kernel estimates it (si_mem_available): what is free above the
  // watermark, and the half of the page cache and of reclaimable slab that
  // the watermark does not hold back. Each figure is held below 2^60 kB
  // (far beyond any memory), so the sums never wrap.
  const auto capped = [](std::optional<std::uint64_t> kb) { return std::min(kb.value_or(0), std::uint64_t{1} << 60); };
  const std::uint64_t file = capped(m.activeFile) + capped(m.inactiveFile);
  const std::uint64_t slab = capped(m.sReclaimable);
  const std::uint64_t low = capped(lowKb);
  const std::uint64_t gained = capped(m.memFree) + file - std::min(file / 2, low) + slab - std::min(slab / 2, low);
  return gained > low ? gained - low : 0;
}

std::optional<std::array<double, 3>> parseLoadavg(std::string_view text) {
  Tokens tokens(text);
  std::array<double, 3> load{};
  for (double& l : load) {
    std::string_view token;
    if (!tokens.next(token)) return std::nullopt;
    const auto v = linuxfs::parseDouble(token);
    // No load is below zero or without end: such a file is no reading.
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    l = *v;
  }
  return load;
}

std::optional<std::uint64_t> parseZramUsed(std::string_view text) {
  Tokens tokens(text);
  std::string_view token;
  for (int i = 0; i < 3; ++i)
    if (!tokens.next(token)) return std::nullopt;
  return parseU64(token);
}

std::optional<MemInfo> MemInfoFile::fresh() {
  const auto text = file_.read();
  ++generation_;
  last_ = text ? std::optional<MemInfo>(parseMeminfo(*text)) : std::nullopt;
  return last_;
}

std::optional<MemInfo> MemInfoFile::take(Taker taker) {
  if (generation_ == 0 || taken_[taker] == generation_) fresh();
  taken_[taker] = generation_;
  return last_;
}

LinuxHostStats::LinuxHostStats(std::string root, std::shared_ptr<MemInfoFile> meminfo)
    : root_(std::move(root)),
      meminfo_(std::move(meminfo)),
      stat_(linuxfs::under(root_, "proc/stat"), linuxfs::KernelFile::End::kShortRead),
      loadavg_(linuxfs::under(root_, "proc/loadavg"), linuxfs::KernelFile::End::kShortRead, 128) {
  // zram devices are set up at boot; the ones in use now are the ones read.
  // Without the driver (its class zram-control) there are none, and the
  // block devices, loop devices by the hundred on some hosts, are not listed.
  if (!linuxfs::exists(linuxfs::under(root_, "sys/class/zram-control"))) return;
  for (const std::string& dev : linuxfs::listDirectory(linuxfs::under(root_, "sys/block"), "zram")) {
    const std::string dir = linuxfs::under(root_, "sys/block/" + dev + "/");
    const auto size = linuxfs::readOnce(dir + "disksize");
    if (size && linuxfs::trimmed(*size) == "0") continue;
    zram_.emplace_back(dir + "mm_stat");
  }
}

std::optional<std::vector<CoreTicks>> LinuxHostStats::processorTicks() {
  const auto text = stat_.read();
  lastStat_ = text ? parseProcStat(*text) : std::nullopt;
  statTaken_ = false;
  if (!lastStat_) return std::nullopt;
  return processors_.update(*lastStat_);
}

std::optional<std::vector<ProcessorTimes>> LinuxHostStats::processorTimes() {
  // The ticks' reading when nothing has taken it yet, else a fresh one.
  std::optional<std::vector<ProcessorTicks>> fresh;
  if (statTaken_) {
    const auto text = stat_.read();
    if (text) fresh = parseProcStat(*text);
  }
  const auto& reading = statTaken_ ? fresh : lastStat_;
  statTaken_ = true;
  if (!reading) return std::nullopt;
  std::vector<ProcessorTimes> out;
  out.reserve(reading->size());
  for (const ProcessorTicks& r : *reading) {
    ProcessorTimes t;
    t.number = r.number;
    for (std::size_t m = 0; m < r.modeCount; ++m) t.ticks[m] = r.modes[m];
    out.push_back(t);
  }
  return out;
}

std::optional<VmStatistics> LinuxHostStats::vmStatistics() {
  const auto reading = meminfo_->fresh();
  const auto pageSize = kernelPageSize();
  if (!reading || !pageSize || !reading->memTotal) return std::nullopt;
  const MemInfo& m = *reading;
  if (!m.memAvailable && !lowWatermarkKb_) {
    // The zones' low watermarks add up to about 5/4 of min_free_kbytes.
    const auto minFree = linuxfs::readOnce(linuxfs::under(root_, "proc/sys/vm/min_free_kbytes"));
    const auto kb = minFree ? parseU64(linuxfs::trimmed(*minFree)) : std::nullopt;
    lowWatermarkKb_ = kb && *kb < (std::uint64_t{1} << 60) ? *kb * 5 / 4 : 0;
  }
  const auto available = availableKb(m, lowWatermarkKb_.value_or(0));
  if (!available) return std::nullopt;
  std::uint64_t compressed = kib(m.zswap);
  for (linuxfs::KernelFile& z : zram_)
    if (const auto t = z.read()) compressed += parseZramUsed(*t).value_or(0);
  // Used is what programs cannot have without swapping, as free(1) reports
  // it: the total less what is available. The wired and compressed parts
  // are in it; active is the rest (programs' memory that can be swapped
  // out, and the kernel's own that cannot be reclaimed), so the three add up
  // to used. The page cache that counts as available is cached, beside it.
  const std::uint64_t availableBytes = kib(available);
  const std::uint64_t total = kib(m.memTotal);
  const std::uint32_t used = pages(total > availableBytes ? total - availableBytes : 0, *pageSize);
  VmStatistics vm;
  vm.wired = std::min(used, pages(kib(m.unevictable ? m.unevictable : m.mlocked), *pageSize));
  vm.compressor = std::min(used - vm.wired, pages(compressed, *pageSize));
  vm.active = used - vm.wired - vm.compressor;
  const std::uint64_t fileBytes = std::min(kib(m.activeFile), std::numeric_limits<std::uint64_t>::max() - kib(m.inactiveFile)) + kib(m.inactiveFile);
  vm.external = pages(std::min(fileBytes, availableBytes), *pageSize);
  return vm;
}

std::optional<std::uint64_t> LinuxHostStats::kernelPageSize() {
  const long size = ::sysconf(_SC_PAGESIZE);
  if (size <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

std::optional<std::array<double, 3>> LinuxHostStats::loadAverage() {
  const auto text = loadavg_.read();
  if (!text) return std::nullopt;
  return parseLoadavg(*text);
}

}  // namespace pendra::platform::kernel
