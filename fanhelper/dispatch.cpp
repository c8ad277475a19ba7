/*
 * Runs work on detached POSIX threads and builds the repeating timer on top of them, so a timer
 * start fails just as a thread start does. The signal helpers work as a pair: signals are blocked
 * first, then taken synchronously by a waiting thread.
 */
#include "fanhelper/dispatch.h"

#include <pthread.h>

#include <chrono>
#include <memory>
#include <thread>

namespace pendra::fanhelper {

bool runDetached(std::function<void()> work) {
  // pthread rather than std::thread: a failure is a result here, not an exception.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  pthread_t thread;
  const auto entry = [](void* arg) -> void* {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
    (*job)();
    return nullptr;
  };
  if (pthread_create(&thread, nullptr, entry, owned.get()) != 0) return false;
  // The new thread now owns the job and deletes it after running; on the failure return above, the
  // job is still owned here and freed.
  owned.release();
  pthread_detach(thread);
  return true;
}

sigset_t signalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  return set;
}

void blockSignals(const sigset_t& signals) { pthread_sigmask(SIG_BLOCK, &signals, nullptr); }

int waitSignal(const sigset_t& signals) {
  for (;;) {
    int received = 0;
    if (sigwait(&signals, &received) == 0) return received;
  }
}

bool startTimer(double first, double interval, std::function<void()> tick) {
  return runDetached([first, interval, tick = std::move(tick)] {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    auto due = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(first));
    for (;;) {
      std::this_thread::sleep_until(due);
      tick();
      due += period;
      // Deadlines missed while the tick ran are merged into the next one ahead.
      const auto now = Clock::now();
      // Whole periods are added, which keeps the phase: with a period of 1 s, a tick due at 10
      // that ends at 12.5 moves 11 on by 2, to 13.
      if (due <= now) due += period * ((now - due) / period + 1);
    }
  });
}

}  // namespace pendra::fanhelper
