#pragma once
// The signal that stands for "the system will power off" on the simulated
// machine: one source per system, picked by the build (powersignal_linux.cpp:
// SIGPWR; powersignal_darwin.cpp: SIGINFO, as macOS has no SIGPWR).

namespace pendra::platform::sim {

// A signal number; 0 would mean none.
int powerOffSignal();

}  // namespace pendra::platform::sim
