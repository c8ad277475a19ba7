/*
 * Converts between doubles and the byte forms of the numeric SMC types, driven by one table of
 * size, scale and stored range. Both directions look up the rule first and treat "flt " apart; the
 * other types are integers holding value times scale, most significant byte first.
 */
#include "platform/sim/smcvalue.h"

#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

namespace pendra::platform::sim {
namespace {

struct TypeRule {
  const char* name;
  std::size_t size;
  double scale;  // stored integer = value * scale (unused for "flt ")
  double lo, hi; // stored integer range
};

constexpr TypeRule kRules[] = {
    {"flt ", 4, 1, 0, 0},
    {"fpe2", 2, 4, 0, 65535},
    {"sp78", 2, 256, -32768, 32767},
    {"ui8 ", 1, 1, 0, 255},
    {"ui16", 2, 1, 0, 65535},
    {"ui32", 4, 1, 0, 4294967295.0},
    {"si8 ", 1, 1, -128, 127},
    {"si16", 2, 1, -32768, 32767},
    {"flag", 1, 1, 0, 1},
};

const TypeRule* rule(std::uint32_t type) {
  for (const auto& r : kRules)
    if (smcCode(r.name) == type) return &r;
  return nullptr;
}

bool isFloat(const TypeRule& r) { return std::string_view(r.name) == "flt "; }
bool isSigned(const TypeRule& r) { return r.lo < 0; }

}  // namespace

bool smcNumericType(std::uint32_t type) { return rule(type) != nullptr; }

bool smcIntegerType(std::uint32_t type) {
  const auto* r = rule(type);
  // "flt " has scale 1 in the table as well, so it must be excluded by name.
  return r != nullptr && !isFloat(*r) && r->scale == 1;
}

std::optional<Bytes> smcEncodeValue(std::uint32_t type, double v) {
  const auto* r = rule(type);
  if (r == nullptr || !std::isfinite(v)) return std::nullopt;
  if (isFloat(*r)) {
    // Checked before the cast, as converting a double beyond float's range is undefined.
    if (std::abs(v) > std::numeric_limits<float>::max()) return std::nullopt;
    const auto u = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    return Bytes{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                 static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
  }
  // The range applies to the rounded integer: 1300.1 as "fpe2" gives 5200.4, hence 5200, stored as
  // 0x14 0x50.
  const double stored = std::round(v * r->scale);
  if (stored < r->lo || stored > r->hi) return std::nullopt;
  // Two's complement for the signed types, by way of the 64-bit pattern.
  const auto u = static_cast<std::uint64_t>(static_cast<std::int64_t>(stored));
  Bytes out(r->size);
  for (std::size_t i = 0; i < r->size; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * (r->size - 1 - i)));
  return out;
}

std::optional<double> smcDecodeValue(std::uint32_t type, const Bytes& b) {
  const auto* r = rule(type);
  // Surplus bytes are tolerated and ignored.
  if (r == nullptr || b.size() < r->size) return std::nullopt;
  if (isFloat(*r)) {
    const std::uint32_t u = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                            (std::uint32_t{b[3]} << 24);
    return static_cast<double>(std::bit_cast<float>(u));
  }
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < r->size; ++i) u = (u << 8) | b[i];
  double stored = static_cast<double>(u);
  // Undoes two's complement: "sp78" bytes 0xFE 0x80 read as 65152, less 65536 is -384, and divided
  // by 256 gives -1.5.
  if (isSigned(*r) && (u >> (8 * r->size - 1)) != 0) stored -= std::ldexp(1.0, static_cast<int>(8 * r->size));
  return stored / r->scale;
}

}  // namespace pendra::platform::sim
