#pragma once
// The daemon's event sources on a system without a dispatch library:
// detached threads for concurrent work, signals received by waiting threads,
// and a repeating timer.

#include <signal.h>

#include <functional>
#include <initializer_list>

namespace pendra::fanhelper {

// Runs `work` on a new thread that nobody joins; false when none could be made.
bool runDetached(std::function<void()> work);

// The set of the given signals.
sigset_t signalSet(std::initializer_list<int> signals);

// Blocks the signals in the calling thread and so in every thread it makes
// afterwards: call before any thread exists. A blocked signal stays pending
// until waitSignal takes it; an ignored one would be discarded.
void blockSignals(const sigset_t& signals);

// Waits until one of the blocked signals arrives and returns its number.
int waitSignal(const sigset_t& signals);

// Calls `tick` on a thread of its own `first` seconds from now and then every
// `interval` seconds on the same phase, with no leeway. A tick still running
// when the next falls due merges it: ticks never overlap or pile up.
bool startTimer(double first, double interval, std::function<void()> tick);

}  // namespace pendra::fanhelper
