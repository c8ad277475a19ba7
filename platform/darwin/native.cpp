// macOS, until its backend is written: every source answers "not
// available", which every sampler turns into its fail-soft value.

#include "platform/platform.h"

namespace pendra::platform {

Platform nativePlatform() { return unavailablePlatform(std::make_shared<SystemClock>()); }

}  // namespace pendra::platform
