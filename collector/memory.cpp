#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "collector/samplers.h"

namespace pendra::collector {
namespace {

// Only the used bytes of the swap record matter here; a short record reads
// as zeros where it ends.
std::uint64_t swapUsedBytes(platform::Sysctl& sysctl) {
  namespace layout = platform::swaprecord;
  std::array<std::uint8_t, layout::kSize> record{};
  if (const auto bytes = sysctl.read(platform::sysctlname::kSwapUsage)) {
    std::copy_n(bytes->begin(), std::min(bytes->size(), record.size()), record.begin());
  }
  std::uint64_t used = 0;
  for (std::size_t i = 0; i < 8; ++i) used |= static_cast<std::uint64_t>(record[layout::kUsed + i]) << (8 * i);
  return used;
}

}  // namespace

Memory memorySample(platform::Platform& p) {
  const auto vm = p.hostStats->vmStatistics();
  // The counts are in kernel pages; without the kernel's page size no byte
  // figure can be formed.
  const std::uint64_t pageSize = p.hostStats->kernelPageSize().value_or(0);

  Memory m;
  if (vm) {
    m.activeBytes = vm->active * pageSize;
    m.wiredBytes = vm->wired * pageSize;
    m.compressedBytes = vm->compressor * pageSize;
    m.cachedBytes = vm->external * pageSize;
    m.usedBytes = m.activeBytes + m.wiredBytes + m.compressedBytes;
  }
  m.totalBytes = platform::sysctlU64(*p.sysctl, platform::sysctlname::kMemSize);
  m.swapUsedBytes = swapUsedBytes(*p.sysctl);
  return m;
}

}  // namespace pendra::collector
