#pragma once
// Energy channels of the report library count in units from joules down to
// picojoules; the energy model scales J, mJ, uJ and nJ. A channel in a
// finer unit is handed over in nanojoules, and the micro sign spelled as
// the energy model spells it.

#include <cstdint>
#include <string>
#include <string_view>

namespace pendra::platform::darwin {

struct EnergyReading {
  std::string unit;
  std::int64_t value = 0;
};

EnergyReading knownEnergyUnit(std::string_view unit, std::int64_t value);

}  // namespace pendra::platform::darwin
