#pragma once
// Power notifications on the simulated machine, delivered by signals to the
// running process:
//   SIGUSR1  the system will sleep
//   SIGPWR   the system will power off (SIGINFO on macOS, which has no SIGPWR;
//            the choice is powersignal.h's)
//   SIGUSR2  may the system sleep
//   SIGCONT  the system has woken
// They are received on the source's own thread; the acknowledgement has no
// system to reach and is dropped.

#include <signal.h>

#include "platform/power.h"

namespace pendra::platform::sim {

class SignalPowerEvents final : public PowerEvents {
 public:
  // The signals above: block them in every thread before registering.
  static sigset_t signals();
  // The message a signal stands for; 0 for any other signal.
  static std::uint32_t messageFor(int signal);

  bool registerForSystemPower(Handler handler) override;
  void allowPowerChange(std::uintptr_t argument) override { (void)argument; }
};

}  // namespace pendra::platform::sim
