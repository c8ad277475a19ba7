#pragma once
// Named system values: the raw bytes stored under a name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/value.h"

namespace pendra::platform {

class Sysctl {
 public:
  virtual ~Sysctl() = default;
  // The value's bytes (their count is the value's size); absent when the name
  // does not exist or cannot be read.
  virtual std::optional<Bytes> read(std::string_view name) { (void)name; return std::nullopt; }
};

// "vm.swapusage" holds the 32-byte swap record, little-endian: total,
// available and used bytes (64 bits each), then the page size and the
// encrypted flag (32 bits each). Backends write it and the memory sampler
// reads it by this one layout.
namespace swaprecord {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kUsed = 16;  // where the used bytes begin
}  // namespace swaprecord

struct SwapUsage {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t used = 0;
  std::uint32_t pageSize = 0;
  bool encrypted = false;
};

inline Bytes swapRecord(const SwapUsage& u) {
  Bytes out;
  out.reserve(swaprecord::kSize);
  auto put = [&out](std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(u.total, 8);
  put(u.available, 8);
  put(u.used, 8);
  put(u.pageSize, 4);
  put(u.encrypted ? 1 : 0, 4);
  return out;
}

}  // namespace pendra::platform
