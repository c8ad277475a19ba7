/*
 * Supplies wall-clock time in seconds since the system clock's epoch, and a monotonic count of
 * seconds that includes time spent suspended where CLOCK_BOOTTIME works.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>

namespace pendra::platform {

double SystemClock::now() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double MonotonicClock::now() const {
#ifdef CLOCK_BOOTTIME
  timespec ts{};
  // If this call fails, the steady clock below answers instead.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) == 0) return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace pendra::platform
