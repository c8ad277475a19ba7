// The fans' physics: each speed moves toward its goal at its ramp rate as
// the clock runs, held within the fan's range.

#include <algorithm>

#include "platform/sim/smcvalue.h"
#include "platform/sim/virtualsmc.h"
#include "platform/sim/virtualsmc_detail.h"

namespace pendra::platform::sim {

void VirtualSMC::advanceFans(double now) {
  // A clock that steps back moves nothing.
  const double dt = std::max(0.0, now - lastAdvance_);
  lastAdvance_ = std::max(lastAdvance_, now);
  auto number = [](const Entry* e) -> std::optional<double> {
    return e == nullptr ? std::nullopt : smcDecodeValue(e->key.type, e->key.bytes);
  };
  for (auto& fan : fans_) {
    if (fan.actual == nullptr) continue;
    const bool manual = fan.mode != nullptr && detail::nonZero(fan.mode->key.bytes);
    double goal = fan.model.autoRpm;
    if (manual) goal = number(fan.target).value_or(fan.rpm);
    if (const auto lo = number(fan.minimum)) goal = std::max(goal, *lo);
    if (const auto hi = number(fan.maximum)) goal = std::min(goal, *hi);
    const double step = fan.model.rampRpmPerSec * dt;
    fan.rpm = goal > fan.rpm ? std::min(goal, fan.rpm + step) : std::max(goal, fan.rpm - step);
    if (auto bytes = smcEncodeValue(fan.actual->key.type, fan.rpm)) fan.actual->key.bytes = std::move(*bytes);
  }
}

}  // namespace pendra::platform::sim
