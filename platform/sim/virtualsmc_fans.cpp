// The fans' physics: each speed moves toward its goal at its ramp rate as
// the clock runs, held within the fan's range; with a thermal model, the
// machine's heat moves with them.

#include <algorithm>

#include "platform/sim/smcvalue.h"
#include "platform/sim/virtualsmc.h"
#include "platform/sim/virtualsmc_detail.h"

namespace pendra::platform::sim {

namespace {

// Fans and heat advance together in steps this long at most, so a fan's
// ramp cools the machine as it goes; once every fan has reached its goal the
// heat takes the rest of the time in one exact step.
constexpr double kThermalStep = 0.25;
// Beyond this many steps in one advance (a long idle gap), the steps grow.
constexpr int kMaxThermalSteps = 4000;

}  // namespace

void VirtualSMC::advanceFans(double now) { advance(now); }

void VirtualSMC::advance(double now) {
  // A clock that steps back moves nothing.
  const double from = lastAdvance_;
  const double dt = std::max(0.0, now - from);
  lastAdvance_ = std::max(lastAdvance_, now);
  if (!thermal_) {
    stepFans(dt);
    return;
  }
  const double h = std::max(kThermalStep, dt / kMaxThermalSteps);
  double t = 0;
  bool moving = true;
  while (t < dt) {
    const double piece = moving ? std::min(h, dt - t) : dt - t;
    moving = stepFans(piece);
    double rpm = 0;
    for (const Fan& fan : fans_) rpm += fan.rpm;
    celsius_ = advanceThermal(*thermal_, celsius_, from + t - epoch_, from + t + piece - epoch_, rpm);
    t += piece;
  }
  for (Entry* key : thermalKeys_) {
    if (auto bytes = smcEncodeValue(key->key.type, celsius_)) key->key.bytes = std::move(*bytes);
  }
}

bool VirtualSMC::stepFans(double dt) {
  bool moving = false;
  auto number = [](const Entry* e) -> std::optional<double> {
    return e == nullptr ? std::nullopt : smcDecodeValue(e->key.type, e->key.bytes);
  };
  for (auto& fan : fans_) {
    if (fan.actual == nullptr) continue;
    const bool manual = fan.mode != nullptr && detail::nonZero(fan.mode->key.bytes);
    double goal = fan.model.autoRpm;
    if (manual && fan.model.followsTarget) goal = number(fan.target).value_or(fan.rpm);
    if (const auto lo = number(fan.minimum)) goal = std::max(goal, *lo);
    if (const auto hi = number(fan.maximum)) goal = std::min(goal, *hi);
    const double step = fan.model.rampRpmPerSec * dt;
    fan.rpm = goal > fan.rpm ? std::min(goal, fan.rpm + step) : std::max(goal, fan.rpm - step);
    moving = moving || fan.rpm != goal;
    if (auto bytes = smcEncodeValue(fan.actual->key.type, fan.rpm)) fan.actual->key.bytes = std::move(*bytes);
  }
  return moving;
}

}  // namespace pendra::platform::sim
