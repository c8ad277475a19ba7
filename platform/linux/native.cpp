// The Linux machine. Sources without a Linux reading yet answer "not
// available", which every sampler turns into its fail-soft value.

#include "platform/platform.h"

namespace pendra::platform {

Platform nativePlatform() { return unavailablePlatform(std::make_shared<SystemClock>()); }

}  // namespace pendra::platform
