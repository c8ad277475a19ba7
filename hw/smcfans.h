#pragma once
// The fans as the SMC describes them: how many there are, and one fan's
// speed, range and name. One rule for the collector that reports the fans
// and the daemon that drives them, so both describe them alike.

#include <cstdint>
#include <optional>
#include <string>

#include "hw/codecs.h"
#include "hw/smcclient.h"

namespace pendra::hw {

// A fan's range where its "Mn" or "Mx" key gives none.
inline constexpr double kDefaultMinRpm = 1200;
inline constexpr double kDefaultMaxRpm = 5100;
// Key names hold one digit for the index, and the fan daemon serves no more.
inline constexpr int kMaxFans = 8;

// "Left", "Right", then "Fan 3", "Fan 4", ...
std::string fanName(std::int64_t index);

// A speed reading that is not a finite number counts as absent: taken as it
// is, it would make a snapshot line or a reply unwritable, or be written
// back as a fan's target. Nor does a speed below zero, which no fan turns at.
std::optional<double> speedReading(std::optional<double> v);

// "FNum" cut to kMaxFans; where it gives no count from 1 up (or a value
// that is no integer's), 2 or 1 by whether fan 1's or fan 0's speed key
// exists, else 0.
int fanCount(platform::SMCTransport& smc, Connection conn);

struct FanReading {
  int index = 0;
  std::string name;
  double rpm = 0;
  double minRpm = kDefaultMinRpm;  // where the SMC gives none
  double maxRpm = kDefaultMaxRpm;
};

// What becomes of a fan whose speed key has no finite value: the collector
// leaves it out (and reads nothing more of it), the daemon reports it standing.
enum class WithoutSpeed { LeftOut, Standing };

// Fan `index`: its speed, then its range.
std::optional<FanReading> readFan(platform::SMCTransport& smc, Connection conn, int index, WithoutSpeed without);

}  // namespace pendra::hw
