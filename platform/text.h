#pragma once
// Text from the platform may be any bytes; records hold valid UTF-8 only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::platform {

// Every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
std::string toValidUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// The text as one line of a log or an error message, whatever bytes it
// holds: valid UTF-8, control characters (C0 with line feeds, DEL, and C1)
// written as \xNN, NN the code point.
std::string oneLine(std::string_view text);

// Hexadecimal text: written in lower case, two digits a byte; read in
// either case, absent for an odd count of digits or anything else.
inline constexpr char kHexDigits[] = "0123456789abcdef";
std::string hexText(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view hex);

}  // namespace pendra::platform
