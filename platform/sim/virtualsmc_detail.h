#pragma once
// Small rules the virtual SMC's files share.

#include <algorithm>
#include <string>

#include "platform/value.h"

namespace pendra::platform::sim::detail {

inline bool nonZero(const Bytes& b) {
  return std::any_of(b.begin(), b.end(), [](std::uint8_t c) { return c != 0; });
}

// Lower-case hexadecimal, two digits a byte.
inline std::string hexText(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

}  // namespace pendra::platform::sim::detail
