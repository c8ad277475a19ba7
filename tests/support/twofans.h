#pragma once
// The SMC of a recent notebook with two fans, as the tests of every side use
// it: the speed keys, the ranges, the targets, and the mode keys that take
// only with "Ftst" set and after two refused writes.

#include <string>

#include <nlohmann/json.hpp>

namespace pendra::testing {

// The "smc" section of a machine description.
inline nlohmann::json twoFanSmc() {
  return nlohmann::json::parse(R"({
    "keys": {
      "FNum": {"type": "ui8 ", "value": 2},
      "Ftst": {"type": "ui8 ", "value": 0, "writable": true},
      "F0Ac": {"type": "flt ", "value": 1250},
      "F0Mn": {"type": "flt ", "value": 1200},
      "F0Mx": {"type": "flt ", "value": 5779},
      "F0Tg": {"type": "flt ", "value": 1250, "writable": true},
      "F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst", "attempts": 2}},
      "F1Ac": {"type": "flt ", "value": 1310},
      "F1Mn": {"type": "flt ", "value": 1200},
      "F1Mx": {"type": "flt ", "value": 6241},
      "F1Tg": {"type": "flt ", "value": 1310, "writable": true},
      "F1md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst", "attempts": 2}}
    },
    "fans": [{"autoRpm": 1250}, {"autoRpm": 1310}]
  })");
}

// A whole description with that SMC and nothing else.
inline std::string twoFanMachine() { return nlohmann::json{{"smc", twoFanSmc()}}.dump(); }

// That notebook with its processor sensor on a thermal model: 8 W idle, a
// step to `watts` at 120 seconds.
inline std::string twoFanThermalMachine(double watts) {
  return nlohmann::json{{"smc", twoFanSmc()},
                        {"hid", {{"sensors", {{{"product", "PMU tdie1"}}}}}},
                        {"thermal",
                         {{"ambient", 25},
                          {"start", 40},
                          {"mass", 80},
                          {"conductance", 0.3},
                          {"fanConductance", 0.15},
                          {"heat", {{{"at", 0}, {"watts", 8}}, {{"at", 120}, {"watts", watts}}}},
                          {"sensors", {"PMU tdie1"}}}}}
      .dump();
}

}  // namespace pendra::testing
