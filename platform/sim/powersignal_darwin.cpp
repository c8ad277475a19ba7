// macOS (and the BSDs) have no power-failure signal; the simulated machine's
// power-off notice is not given there.

#include "platform/sim/powersignal.h"

namespace pendra::platform::sim {

int powerOffSignal() { return 0; }

}  // namespace pendra::platform::sim
