#pragma once
// SMC values as numbers: decoding by type code (and by size where the type
// has no rule of its own), and encoding a number for a write.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "hw/smcclient.h"

namespace pendra::hw {

// Single precision, little-endian; 0 when fewer than 4 bytes.
double flt(std::span<const std::uint8_t> bytes);
// Unsigned big-endian 16 bits times 1/4; 0 when fewer than 2 bytes.
double fpe2(std::span<const std::uint8_t> bytes);
// Signed big-endian 16 bits times 1/256; 0 when fewer than 2 bytes.
double sp78(std::span<const std::uint8_t> bytes);

// The key's value in its own unit; absent when it cannot be read or has no bytes.
std::optional<double> smcNumber(platform::SMCTransport& smc, Connection conn, std::string_view key);

// The bytes to write for `value` under `type`; `size` is the key's value
// length and only decides whether an unnamed type is written as a float.
// Integer encodings clamp, so any value can be written.
Bytes encodeNumber(double value, std::uint32_t type, int size);

// Reads the key for its type and size, encodes, writes with the key's type.
// False, with nothing sent, when the key cannot be read.
bool smcWriteNumber(platform::SMCTransport& smc, Connection conn, std::string_view key, double value);

}  // namespace pendra::hw
