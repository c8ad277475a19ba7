/*
 * Lets threads take signals synchronously: the signals are blocked first, then a detached thread
 * collects them one at a time through sigwait.
 */
#include "fanhelper/signals.h"

#include <pthread.h>

#include <memory>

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
  // The new thread's `job` owns the function from here and frees it; had creation failed, `owned`
  // would still free it.
  owned.release();
  pthread_detach(thread);
  return true;
}

sigset_t signalSet(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals)
    if (s != 0) sigaddset(&set, s);
  return set;
}

void blockSignals(const sigset_t& signals) { pthread_sigmask(SIG_BLOCK, &signals, nullptr); }

int waitSignal(const sigset_t& signals) {
  for (;;) {
    int received = 0;
    // sigwait returns its error number directly; on an error the wait starts over.
    if (sigwait(&signals, &received) == 0) return received;
  }
}

}  // namespace pendra::fanhelper
