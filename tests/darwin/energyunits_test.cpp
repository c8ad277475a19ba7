/*
 * Runs a table of units and values through knownEnergyUnit and compares both the unit and the
 * value it returns.
 */
#include <gtest/gtest.h>

#include "platform/darwin/energyunits.h"

namespace pendra::platform::darwin {
namespace {

TEST(EnergyUnits, FinerUnitsAreHandedOverInOnesTheModelScales) {
  struct Case {
    const char* unit;
    std::int64_t value;
    const char* wantUnit;
    std::int64_t want;
  };
  // Picojoules are divided by 1000 and truncated, so 999 becomes 0. Both UTF-8 spellings of the
  // micro sign become "uJ"; the remaining units, even "kJ" and the empty one, pass unchanged.
  for (const Case& c : {Case{"pJ", 2'500'000'000'000, "nJ", 2'500'000'000}, Case{"pJ", 999, "nJ", 0},
                        Case{"\xC2\xB5J", 1500, "uJ", 1500}, Case{"\xCE\xBCJ", 7, "uJ", 7}, Case{"nJ", 5, "nJ", 5},
                        Case{"mJ", 5, "mJ", 5}, Case{"J", 3, "J", 3}, Case{"", 4000, "", 4000},
                        Case{"kJ", 4, "kJ", 4}}) {
    const EnergyReading r = knownEnergyUnit(c.unit, c.value);
    EXPECT_EQ(r.unit, c.wantUnit) << c.unit;
    EXPECT_EQ(r.value, c.want) << c.unit;
  }
}

}  // namespace
}  // namespace pendra::platform::darwin
