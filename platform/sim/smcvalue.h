#pragma once
// Numbers as the SMC stores them, seen from the device's side: used to fill a
// key store from readable numbers and to move simulated fan speeds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/smc.h"
#include "platform/value.h"

namespace pendra::platform::sim {

// Whether the type has a numeric form here, and whether that form holds whole numbers only.
bool smcNumericType(std::uint32_t type);
bool smcIntegerType(std::uint32_t type);

// The stored bytes of `v` ("flt " little-endian single; "fpe2", "sp78" fixed
// point and "ui16", "ui32", "si16" big-endian; "ui8 ", "si8 ", "flag" one byte),
// rounded to the nearest step of the type. Absent when the type has no
// numeric form or v lies outside its range.
std::optional<Bytes> smcEncodeValue(std::uint32_t type, double v);

// The inverse; absent when the type has no numeric form or the bytes are too few.
std::optional<double> smcDecodeValue(std::uint32_t type, const Bytes& bytes);

}  // namespace pendra::platform::sim
