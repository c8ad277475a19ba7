#include "platform/darwin/energyunits.h"

namespace pendra::platform::darwin {

EnergyReading knownEnergyUnit(std::string_view unit, std::int64_t value) {
  if (unit == "pJ") return {"nJ", value / 1000};
  if (unit == "\xC2\xB5J" || unit == "\xCE\xBCJ") return {"uJ", value};  // MICRO SIGN, GREEK SMALL LETTER MU
  return {std::string(unit), value};
}

}  // namespace pendra::platform::darwin
