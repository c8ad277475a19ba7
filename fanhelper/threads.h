#pragma once
// The threads the daemon starts beside its I/O loop (the serial worker), and
// the signal mask every thread inherits from the one that made it.

#include <signal.h>

#include <functional>

namespace pendra::fanhelper {

// Runs `work` on a new thread that nobody joins, named `name` where the
// system keeps thread names (at most 15 characters); false when none could
// be made.
bool runDetached(const char* name, std::function<void()> work);

// Blocks the signals in the calling thread and so in every thread it makes
// afterwards: call before any thread exists. A blocked signal stays pending
// until a thread waiting for it takes it; an ignored one would be discarded.
void blockSignals(const sigset_t& signals);

}  // namespace pendra::fanhelper
