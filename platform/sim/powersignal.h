#pragma once
// The signal that stands for "the system will power off" on the simulated
// machine, where the system has a spare one: one source per system, picked
// by the build (powersignal_linux.cpp, powersignal_darwin.cpp).

namespace pendra::platform::sim {

// 0 where there is none.
int powerOffSignal();

}  // namespace pendra::platform::sim
