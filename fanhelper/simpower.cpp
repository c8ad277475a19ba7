/*
 * Turns process signals into power notices: one detached thread waits for a signal, maps it to a
 * message and runs the handler itself.
 */
#include "fanhelper/simpower.h"

#include "fanhelper/signals.h"
#include "fanhelper/system.h"

namespace pendra::fanhelper {

sigset_t SignalPowerEvents::signals() { return signalSet({SIGUSR1, SIGUSR2, SIGCONT, powerOffSignal()}); }

std::uint32_t SignalPowerEvents::messageFor(int signal) {
  if (signal != 0 && signal == powerOffSignal()) return platform::kSystemWillPowerOff;
  switch (signal) {
    case SIGUSR1: return platform::kSystemWillSleep;
    case SIGUSR2: return platform::kCanSystemSleep;
    case SIGCONT: return platform::kSystemHasPoweredOn;
    default: return 0;
  }
}

bool SignalPowerEvents::registerForSystemPower(Handler handler) {
  // The next signal is taken only once the handler returns; a SIGUSR1 repeated while one is
  // pending gives a single notice.
  return runDetached([handler = std::move(handler)] {
    const sigset_t set = signals();
    // Each notice carries its own number, as a system's would.
    for (std::uintptr_t argument = 1;; ++argument) handler(messageFor(waitSignal(set)), argument);
  });
}

}  // namespace pendra::fanhelper
