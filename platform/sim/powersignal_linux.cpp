/*
 * Power-off is signalled by SIGPWR, the power-failure signal Linux provides.
 */
#include <signal.h>

#include "platform/sim/powersignal.h"

namespace pendra::platform::sim {

int powerOffSignal() { return SIGPWR; }

}  // namespace pendra::platform::sim
