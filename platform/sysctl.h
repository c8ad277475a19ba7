#pragma once
// Named system values: the raw bytes stored under a name.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/value.h"

namespace pendra::platform {

class Sysctl {
 public:
  virtual ~Sysctl();
  // The value's bytes (their count is the value's size); absent when the name
  // does not exist or cannot be read.
  virtual std::optional<Bytes> read(std::string_view name);
};

// The names the readers ask for and the backends answer.
namespace sysctlname {
inline constexpr const char* kModel = "hw.model";                            // text
inline constexpr const char* kMemSize = "hw.memsize";                        // uint64, bytes
inline constexpr const char* kArm64 = "hw.optional.arm64";                   // int32, 1 on Apple silicon
inline constexpr const char* kPerfLevel0Cpus = "hw.perflevel0.logicalcpu";   // int32, performance cores
inline constexpr const char* kPerfLevel1Cpus = "hw.perflevel1.logicalcpu";   // int32, efficiency cores
inline constexpr const char* kOsProductVersion = "kern.osproductversion";    // text
inline constexpr const char* kCpuBrand = "machdep.cpu.brand_string";         // text
inline constexpr const char* kSwapUsage = "vm.swapusage";                    // the swap record below
inline constexpr const char* kHostName = "kern.hostname";                    // text, what a description leaves out
}  // namespace sysctlname

// An integer value is stored little-endian in its own width, as the
// machine stores it: four bytes for an int32, eight for a uint64.
template <typename T>
Bytes sysctlInteger(T v) {
  static_assert(std::is_integral_v<T>);
  auto u = static_cast<std::make_unsigned_t<T>>(v);
  Bytes out(sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out[i] = static_cast<std::uint8_t>(u & 0xFFu);
    u = static_cast<decltype(u)>(u >> 8);
  }
  return out;
}

// What a reader makes of a value, the way the platform call fills a zeroed
// buffer of fixed size with as many bytes as fit; "" or 0 when the value
// cannot be read. Text ends at its first zero byte and is made valid UTF-8.
std::string sysctlString(Sysctl& sysctl, std::string_view name);
std::uint64_t sysctlU64(Sysctl& sysctl, std::string_view name);
std::int64_t sysctlInt(Sysctl& sysctl, std::string_view name);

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
