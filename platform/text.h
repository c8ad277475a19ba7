#pragma once
// Text from the platform may be any bytes; records hold valid UTF-8 only.

#include <string>
#include <string_view>

namespace pendra::platform {

// Every invalid sequence becomes U+FFFD (one per maximal invalid subpart).
std::string toValidUtf8(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// The text as one line of a log or an error message, whatever bytes it
// holds: valid UTF-8, control characters (line feeds too) written as \xNN.
std::string oneLine(std::string_view text);

}  // namespace pendra::platform
