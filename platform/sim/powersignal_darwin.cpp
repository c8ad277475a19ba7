// macOS (and the BSDs) have no power-failure signal; the status signal,
// which nothing else here uses, stands for it.

#include <signal.h>

#include "platform/sim/powersignal.h"

namespace pendra::platform::sim {

int powerOffSignal() { return SIGINFO; }

}  // namespace pendra::platform::sim
