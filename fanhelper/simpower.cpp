#include "fanhelper/simpower.h"

#include "fanhelper/dispatch.h"

namespace pendra::fanhelper {

sigset_t SignalPowerEvents::signals() { return signalSet({SIGUSR1, SIGUSR2, SIGPWR}); }

std::uint32_t SignalPowerEvents::messageFor(int signal) {
  switch (signal) {
    case SIGUSR1: return platform::kSystemWillSleep;
    case SIGPWR: return platform::kSystemWillPowerOff;
    case SIGUSR2: return platform::kCanSystemSleep;
    default: return 0;
  }
}

bool SignalPowerEvents::registerForSystemPower(Handler handler) {
  return runDetached([handler = std::move(handler)] {
    const sigset_t set = signals();
    // Each notice carries its own number, as a system's would.
    for (std::uintptr_t argument = 1;; ++argument) handler(messageFor(waitSignal(set)), argument);
  });
}

}  // namespace pendra::fanhelper
