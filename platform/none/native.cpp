// A system without a backend of its own: every source answers "not
// available", which every sampler turns into its fail-soft value.

#include "platform/platform.h"

namespace pendra::platform {

Platform nativePlatform() { return unavailablePlatform(std::make_shared<SystemClock>()); }

std::shared_ptr<PowerEvents> nativePowerEvents() { return std::make_shared<PowerEvents>(); }

}  // namespace pendra::platform
