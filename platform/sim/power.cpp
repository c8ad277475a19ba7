/*
 * Turns signals sent to the process into power messages for a registered handler. A detached
 * thread waits for the signals in one fixed set, translates each and calls the handler on that
 * same thread, for as long as the process runs.
 */
#include "platform/sim/power.h"

#include <pthread.h>

#include <memory>

#include "platform/sim/powersignal.h"

namespace pendra::platform::sim {

sigset_t SignalPowerEvents::signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGUSR1, SIGUSR2, SIGCONT, powerOffSignal()})
    if (s != 0) sigaddset(&set, s);
  return set;
}

std::uint32_t SignalPowerEvents::messageFor(int signal) {
  // Tested apart from the switch because the number comes from a function call and cannot be a
  // case label.
  if (signal != 0 && signal == powerOffSignal()) return platform::kSystemWillPowerOff;
  switch (signal) {
    case SIGUSR1: return platform::kSystemWillSleep;
    case SIGUSR2: return platform::kCanSystemSleep;
    case SIGCONT: return platform::kSystemHasPoweredOn;
    default: return 0;
  }
}

bool SignalPowerEvents::registerForSystemPower(Handler handler) {
  // On a thread of its own that nobody joins, as a system's notices come.
  auto owned = std::make_unique<Handler>(std::move(handler));
  const auto entry = [](void* arg) -> void* {
    const std::unique_ptr<Handler> deliver(static_cast<Handler*>(arg));
    const sigset_t set = signals();
    // Each notice carries its own number, as a system's would.
    for (std::uintptr_t argument = 1;; ++argument) {
      int received = 0;
      while (sigwait(&set, &received) != 0) {
      }
      (*deliver)(messageFor(received), argument);
    }
  };
  pthread_t thread;
  if (pthread_create(&thread, nullptr, entry, owned.get()) != 0) return false;
  // The new thread now owns the handler. Had creation failed, owned would have freed it.
  owned.release();
  pthread_detach(thread);
  return true;
}

}  // namespace pendra::platform::sim
