// Host statistics from /proc/stat, /proc/meminfo, /proc/loadavg and zram.

#include <unistd.h>

#include <algorithm>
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

std::optional<std::vector<CoreTicks>> parseProcStat(std::string_view text) {
  std::vector<CoreTicks> cores;
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    Tokens tokens(line);
    std::string_view label;
    if (!tokens.next(label) || label.size() < 4 || !label.starts_with("cpu") || !parseU64(label.substr(3)))
      continue;
    // user nice system idle iowait irq softirq steal guest guest_nice; older
    // kernels stop after idle.
    std::array<std::uint64_t, 7> f{};
    if (linuxfs::readNumbers(tokens, f) < 4) continue;
    CoreTicks t;
    t.user = low32(f[0]);
    t.nice = low32(f[1]);
    t.system = low32(f[2] + f[5] + f[6]);
    t.idle = low32(f[3] + f[4]);
    cores.push_back(t);
  }
  if (cores.empty()) return std::nullopt;
  return cores;
}

MemInfo parseMeminfo(std::string_view text) {
  MemInfo m;
  static const std::array<std::pair<std::string_view, std::optional<std::uint64_t> MemInfo::*>, 9> kFields = {{
      {"MemTotal:", &MemInfo::memTotal},
      {"Active:", &MemInfo::active},
      {"Active(file):", &MemInfo::activeFile},
      {"Inactive(file):", &MemInfo::inactiveFile},
      {"Unevictable:", &MemInfo::unevictable},
      {"Mlocked:", &MemInfo::mlocked},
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

std::optional<std::array<double, 3>> parseLoadavg(std::string_view text) {
  Tokens tokens(text);
  std::array<double, 3> load{};
  for (double& l : load) {
    std::string_view token;
    if (!tokens.next(token)) return std::nullopt;
    const auto v = linuxfs::parseDouble(token);
    if (!v) return std::nullopt;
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
      stat_(linuxfs::under(root_, "proc/stat")),
      loadavg_(linuxfs::under(root_, "proc/loadavg")) {
  // zram devices are set up at boot; the ones in use now are the ones read.
  for (const std::string& dev : linuxfs::listDirectory(linuxfs::under(root_, "sys/block"))) {
    if (!dev.starts_with("zram")) continue;
    const std::string dir = linuxfs::under(root_, "sys/block/" + dev + "/");
    const auto size = linuxfs::readOnce(dir + "disksize");
    if (size && linuxfs::trimmed(*size) == "0") continue;
    zram_.emplace_back(dir + "mm_stat");
  }
}

std::optional<std::vector<CoreTicks>> LinuxHostStats::processorTicks() {
  const auto text = stat_.read();
  if (!text) return std::nullopt;
  return parseProcStat(*text);
}

std::optional<VmStatistics> LinuxHostStats::vmStatistics() {
  const auto reading = meminfo_->fresh();
  const auto pageSize = kernelPageSize();
  if (!reading || !pageSize || !reading->memTotal) return std::nullopt;
  const MemInfo& m = *reading;
  std::uint64_t compressed = kib(m.zswap);
  for (linuxfs::KernelFile& z : zram_)
    if (const auto t = z.read()) compressed += parseZramUsed(*t).value_or(0);
  VmStatistics vm;
  vm.active = pages(kib(m.active), *pageSize);
  vm.wired = pages(kib(m.unevictable ? m.unevictable : m.mlocked), *pageSize);
  vm.compressor = pages(compressed, *pageSize);
  vm.external = pages(kib(m.activeFile) + kib(m.inactiveFile), *pageSize);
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
