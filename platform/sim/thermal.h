#pragma once
// The simulated machine's heat: one body of a given thermal mass, heated by a
// schedule of watts and cooled toward the ambient temperature through a
// conductance that grows with the fans' speed. It drives the temperatures the
// description names, so a fan curve can be tried in a closed loop.

#include <string>
#include <vector>

namespace pendra::platform::sim {

// From `at` seconds after the machine was loaded, `watts` of heat (until the
// next step; the last one holds for ever).
struct HeatStep {
  double at = 0;
  double watts = 0;
};

struct ThermalSetup {
  double ambient = 24;         // degrees Celsius
  double start = 24;           // the body's temperature when the machine is loaded
  double mass = 60;            // joules per kelvin
  double conductance = 0.5;    // watts per kelvin to the ambient with every fan stopped
  double fanConductance = 0.5; // watts per kelvin more for each 1000 rpm of the fans together
  std::vector<HeatStep> heat;  // by `at`, the first at 0
};

// The heat at `t` seconds after the load.
double heatAt(const ThermalSetup& setup, double t);

// The conductance to the ambient with the fans at `fanRpm` rpm together.
double conductanceAt(const ThermalSetup& setup, double fanRpm);

// The body's temperature `to` seconds after the load, from `celsius` at
// `from`, with the fans at `fanRpm` together meanwhile: exact for a constant
// heat and conductance, taken piece by piece across the schedule's steps.
double advanceThermal(const ThermalSetup& setup, double celsius, double from, double to, double fanRpm);

// Where the body settles with this heat and these fans.
double settledCelsius(const ThermalSetup& setup, double watts, double fanRpm);

}  // namespace pendra::platform::sim
