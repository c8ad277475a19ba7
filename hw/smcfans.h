#pragma once
// A fan's SMC keys, its range where the SMC gives none, and the name it
// goes by: one rule for the collector that reports the fans and the daemon
// that drives them, so both describe them alike.

#include <cstdint>
#include <string>

namespace pendra::hw {

// A fan's range where its "Mn" or "Mx" key gives none.
inline constexpr double kDefaultMinRpm = 1200;
inline constexpr double kDefaultMaxRpm = 5100;

// "F" + index + suffix: "F0Ac", "F1md".
inline std::string fanKey(std::int64_t index, const char* suffix) { return "F" + std::to_string(index) + suffix; }

// "Left", "Right", then "Fan 3", "Fan 4", ...
inline std::string fanName(std::int64_t index) {
  if (index == 0) return "Left";
  if (index == 1) return "Right";
  return "Fan " + std::to_string(index + 1);
}

}  // namespace pendra::hw
