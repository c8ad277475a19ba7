#pragma once
// Signals taken by a waiting thread instead of a handler, and the detached
// thread that waits for them.

#include <signal.h>

#include <functional>
#include <initializer_list>

namespace pendra::fanhelper {

// Runs `work` on a new thread that nobody joins; false when none could be made.
bool runDetached(std::function<void()> work);

// The set of the given signals; a 0 among them is left out.
sigset_t signalSet(std::initializer_list<int> signals);

// Blocks the signals in the calling thread and so in every thread it makes
// afterwards: call before any thread exists. A blocked signal stays pending
// until waitSignal takes it; an ignored one would be discarded.
void blockSignals(const sigset_t& signals);

// Waits until one of the blocked signals arrives and returns its number.
int waitSignal(const sigset_t& signals);

}  // namespace pendra::fanhelper
