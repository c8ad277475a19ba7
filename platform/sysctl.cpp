#include "platform/sysctl.h"

#include <algorithm>

#include "platform/text.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
Sysctl::~Sysctl() = default;

std::optional<Bytes> Sysctl::read(std::string_view) { return std::nullopt; }

namespace {

// Copies as many bytes as fit into a zeroed buffer of N bytes, the way the
// platform call fills a buffer of fixed size; little-endian, as the machine.
template <std::size_t N>
std::uint64_t readFixed(Sysctl& sysctl, std::string_view name) {
  const auto bytes = sysctl.read(name);
  std::uint64_t v = 0;
  if (!bytes) return 0;
  const std::size_t n = std::min(N, bytes->size());
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>((*bytes)[i]) << (8 * i);
  return v;
}

}  // namespace

std::string sysctlString(Sysctl& sysctl, std::string_view name) {
  const auto bytes = sysctl.read(name);
  if (!bytes || bytes->empty()) return {};
  const auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
  const std::string raw(bytes->begin(), end);
  return toValidUtf8(raw);
}

std::uint64_t sysctlU64(Sysctl& sysctl, std::string_view name) { return readFixed<8>(sysctl, name); }

std::int64_t sysctlInt(Sysctl& sysctl, std::string_view name) {
  const auto raw = static_cast<std::uint32_t>(readFixed<4>(sysctl, name));
  return static_cast<std::int32_t>(raw);
}

}  // namespace pendra::platform
