/*
 * Turns the raw bytes of an SMC key into a double and back, steered by the key's type code. A read
 * goes from smcRead to a decoder picked by type, or by length for types not named here; a write
 * first reads the key to learn its type and size, then encodes and sends. Integer encoders limit
 * the number before narrowing it, because an out-of-range cast from double to integer is undefined
 * in C++.
 */
#include "hw/codecs.h"

#include <bit>
#include <cmath>

namespace pendra::hw {
namespace {

constexpr std::uint32_t kFlt = fourCC("flt ");
constexpr std::uint32_t kFpe2 = fourCC("fpe2");
constexpr std::uint32_t kSp78 = fourCC("sp78");
constexpr std::uint32_t kUi8 = fourCC("ui8 ");
constexpr std::uint32_t kUi16 = fourCC("ui16");

std::uint16_t bigEndian16(std::span<const std::uint8_t> b) {
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

// Negatives become 0; m itself, not-a-number and +infinity become m.
double clampTo(double x, double m) {
  if (x < m) return x >= 0 ? x : 0;
  return m;
}

// The value narrows to single precision and goes out lowest byte first whatever the machine's own
// order: 1.0 is 0x3F800000, sent as 00 00 80 3F.
Bytes singleLittleEndian(double v) {
  const auto u = std::bit_cast<std::uint32_t>(static_cast<float>(v));
  return {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 24)};
}

Bytes unsigned16BigEndian(double x) {
  const auto u = static_cast<std::uint16_t>(x);  // x is already within 0..65535; the cast cuts toward zero
  return {static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

}  // namespace

double flt(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return 0;
  const std::uint32_t u = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                          (std::uint32_t{b[3]} << 24);
  return static_cast<double>(std::bit_cast<float>(u));
}

double fpe2(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return 0;
  return bigEndian16(b) * 0.25;
}

double sp78(std::span<const std::uint8_t> b) {
  if (b.size() < 2) return 0;
  // The cast to a signed type has to come before the scaling: FF 80 becomes -128 and so -0.5,
  // where the unsigned 65408 would give 255.5.
  return static_cast<std::int16_t>(bigEndian16(b)) * 0.00390625;
}

std::optional<double> smcNumber(platform::SMCTransport& smc, Connection conn, std::string_view key) {
  const auto reading = smcRead(smc, conn, key);
  if (!reading || reading->bytes.empty()) return std::nullopt;
  const std::uint32_t type = reading->type;
  const Bytes& b = reading->bytes;

  if (type == kFlt) return flt(b);
  if (type == kFpe2) return fpe2(b);
  if (type == kSp78) return sp78(b);
  if (type == kUi8) return b[0];
  if (type == kUi16) return b.size() >= 2 ? bigEndian16(b) : b[0];
  // No rule of its own: go by the size.
  if (b.size() >= 4) return flt(b);
  if (b.size() >= 2) return fpe2(b);
  return b[0];
}

Bytes encodeNumber(double value, std::uint32_t type, int size) {
  if (type == kFlt) return singleLittleEndian(value);
  // The types named here are kept out, so an integer key four bytes wide is not written as a
  // float.
  if (size >= 4 && type != kFpe2 && type != kUi8 && type != kUi16 && type != kSp78)
    return singleLittleEndian(value);
  // Two fraction bits: 1200 becomes 4800, sent as 12 C0. The limit applies after the
  // multiplication, so the largest value that can be sent is 16383.75.
  if (type == kFpe2) return unsigned16BigEndian(clampTo(value * 4, 65535));
  if (type == kUi16) return unsigned16BigEndian(clampTo(value, 65535));
  return {static_cast<std::uint8_t>(clampTo(value, 255))};
}

bool smcWriteNumber(platform::SMCTransport& smc, Connection conn, std::string_view key, double value) {
  const auto reading = smcRead(smc, conn, key);
  if (!reading) return false;
  const Bytes encoded = encodeNumber(value, reading->type, static_cast<int>(reading->bytes.size()));
  return smcWrite(smc, conn, key, encoded, reading->type);
}

}  // namespace pendra::hw
