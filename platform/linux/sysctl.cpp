// Named system values from DMI, the device tree, /proc/cpuinfo, /proc/meminfo
// and the processor topology in sysfs.

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "platform/linux/parse.h"
#include "platform/linux/sysctl.h"

namespace pendra::platform::kernel {
namespace {

using linuxfs::Lines;
using linuxfs::trimmed;

Bytes textBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A device-tree string property: text up to its first zero byte.
std::string firstString(std::string_view v) { return std::string(v.substr(0, v.find('\0'))); }

// The value of the first "key : value" line named `key`; absent without one.
std::optional<std::string> cpuInfoValue(std::string_view text, std::string_view key) {
  Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trimmed(line.substr(0, colon)) == key) return std::string(trimmed(line.substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace

std::string parseCpuBrand(std::string_view text) {
  // x86 names the brand in "model name"; some ARM kernels in "Processor" or
  // "cpu model" (MIPS) instead.
  static const std::array<std::string_view, 3> kKeys = {"model name", "Processor", "cpu model"};
  for (const std::string_view wanted : kKeys)
    if (auto value = cpuInfoValue(text, wanted)) return std::move(*value);
  return {};
}

std::optional<std::size_t> parseCpuListCount(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::size_t{0};
  std::size_t count = 0;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view range = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const auto dash = range.find('-');
    const auto first = linuxfs::parseU64(range.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : linuxfs::parseU64(range.substr(dash + 1));
    if (!first || !last || *last < *first || *last - *first > 1u << 20) return std::nullopt;
    count += static_cast<std::size_t>(*last - *first + 1);
  }
  return count;
}

LinuxSysctl::LinuxSysctl(std::string root, std::shared_ptr<MemInfoFile> meminfo)
    : root_(std::move(root)), meminfo_(std::move(meminfo)) {}

std::optional<Bytes> LinuxSysctl::read(std::string_view name) {
  if (name == sysctlname::kMemSize || name == sysctlname::kSwapUsage) {
    const bool memsize = name == sysctlname::kMemSize;
    const auto reading = meminfo_->take(memsize ? MemInfoFile::kMemSize : MemInfoFile::kSwapUsage);
    if (!reading) return std::nullopt;
    const MemInfo& m = *reading;
    if (memsize) {
      if (!m.memTotal) return std::nullopt;
      return sysctlInteger<std::uint64_t>(*m.memTotal * 1024);
    }
    if (!m.swapTotal || !m.swapFree) return std::nullopt;
    const std::uint64_t total = *m.swapTotal * 1024, freeBytes = *m.swapFree * 1024;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return swapRecord({total, freeBytes, total > freeBytes ? total - freeBytes : 0,
                       pageSize > 0 ? static_cast<std::uint32_t>(pageSize) : 0, false});
  }
  // Identity and topology do not change while the collector runs.
  const auto it = constants_.find(name);
  if (it != constants_.end()) return it->second;
  const std::string key(name);
  return constants_.emplace(key, constant(key)).first->second;
}

std::pair<std::optional<Bytes>, std::optional<Bytes>> LinuxSysctl::perfLevels() {
  const auto sys = [&](std::string_view rel) { return linuxfs::readOnce(linuxfs::under(root_, rel)); };
  const auto count = [](std::size_t n) { return sysctlInteger<std::int32_t>(static_cast<std::int32_t>(n)); };
  // Hybrid x86: the kernel splits the processors into two PMU devices.
  const auto core = sys("sys/devices/cpu_core/cpus");
  const auto atom = sys("sys/devices/cpu_atom/cpus");
  if (core && atom) {
    const auto p = parseCpuListCount(*core);
    const auto e = parseCpuListCount(*atom);
    if (p && e && *p > 0 && *e > 0) return {count(*p), count(*e)};
  }
  // Heterogeneous ARM: the processors of the lowest capacity are the
  // efficiency ones, all others performance ones. The kernel gives every
  // online processor its capacity or none: where the first processor is
  // online and has none, no other has one either.
  const linuxfs::Folder cpus(linuxfs::under(root_, "sys/devices/system/cpu"));
  std::vector<std::uint64_t> capacities;
  for (const std::string& cpu : cpus.names()) {
    if (!cpu.starts_with("cpu") || !linuxfs::parseU64(std::string_view(cpu).substr(3))) continue;
    const auto c = cpus.readOnce(cpu + "/cpu_capacity");
    if (!c && cpu == "cpu0") {
      const auto online = cpus.readOnce("cpu0/online");  // absent where it cannot be taken offline
      if (!online || trimmed(*online) != "0") break;
    }
    if (!c) continue;
    if (const auto v = linuxfs::parseU64(trimmed(*c))) capacities.push_back(*v);
  }
  if (capacities.empty()) return {};
  const std::uint64_t lowest = *std::min_element(capacities.begin(), capacities.end());
  const auto eff = static_cast<std::size_t>(std::count(capacities.begin(), capacities.end(), lowest));
  if (eff == capacities.size()) return {};  // all alike: no performance levels
  return {count(capacities.size() - eff), count(eff)};
}

std::optional<Bytes> LinuxSysctl::constant(const std::string& name) {
  const auto sys = [&](std::string_view rel) { return linuxfs::readOnce(linuxfs::under(root_, rel)); };
  if (name == sysctlname::kModel) {
    if (const auto dmi = sys("sys/class/dmi/id/product_name")) {
      const auto t = trimmed(*dmi);
      if (!t.empty()) return textBytes(t);
    }
    if (const auto dt = sys("sys/firmware/devicetree/base/model")) {
      const std::string t = firstString(*dt);
      if (!t.empty()) return textBytes(t);
    }
    return std::nullopt;
  }
  if (name == sysctlname::kHostName) {
    const auto host = sys("proc/sys/kernel/hostname");
    if (!host || trimmed(*host).empty()) return std::nullopt;
    return textBytes(trimmed(*host));
  }
  if (name == sysctlname::kCpuBrand) {
    // The first processor's block names the brand; printing every
    // processor's block costs the kernel more than the rest of start-up.
    // It prints whole blocks while the read has room, so a short read costs
    // it one: x86 names the brand near the block's top. Without that line
    // there, the first 4 KiB are looked through for any of the names.
    const std::string path = linuxfs::under(root_, "proc/cpuinfo");
    constexpr std::size_t kHead = 512;
    if (const auto head = linuxfs::readPrefix(path, kHead)) {
      std::string_view whole(*head);
      if (whole.size() == kHead) whole = whole.substr(0, whole.rfind('\n') + 1);  // a line cut short is not read
      const auto brand = cpuInfoValue(whole, "model name");
      if (brand && !brand->empty()) return textBytes(*brand);
    }
    const auto info = linuxfs::readPrefix(path, 4096);
    if (!info) return std::nullopt;
    const std::string brand = parseCpuBrand(*info);
    if (brand.empty()) return std::nullopt;
    return textBytes(brand);
  }
  if (name == sysctlname::kArm64) {
    // Only Apple-silicon Macs boot Linux with a device tree whose machine is
    // "apple,..."; other ARM boards are not Apple silicon.
    const auto compatible = sys("sys/firmware/devicetree/base/compatible");
    bool apple = false;
    if (compatible) {
      std::string_view rest(*compatible);
      while (!rest.empty()) {
        const std::string entry = firstString(rest);
        if (entry.starts_with("apple,")) apple = true;
        rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      }
    }
    return sysctlInteger<std::int32_t>(apple ? 1 : 0);
  }
  if (name == sysctlname::kPerfLevel0Cpus || name == sysctlname::kPerfLevel1Cpus) {
    const auto [performance, efficiency] = perfLevels();
    // Both are found by one look at the topology.
    constants_.emplace(sysctlname::kPerfLevel0Cpus, performance);
    constants_.emplace(sysctlname::kPerfLevel1Cpus, efficiency);
    return name == sysctlname::kPerfLevel0Cpus ? performance : efficiency;
  }
  return std::nullopt;
}

}  // namespace pendra::platform::kernel
