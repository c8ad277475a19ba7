#include "platform/power.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
PowerEvents::~PowerEvents() = default;

bool PowerEvents::registerForSystemPower(Handler) { return false; }

void PowerEvents::allowPowerChange(std::uintptr_t) {}

}  // namespace pendra::platform
