/*
 * Hands each detached thread its work through pthread's single pointer argument, and blocks
 * signals in the mask that new threads inherit.
 */
#include "fanhelper/threads.h"

#include "fanhelper/system.h"

#include <pthread.h>

#include <memory>

namespace pendra::fanhelper {

bool runDetached(const char* name, std::function<void()> work) {
  // pthread rather than std::thread: a failure is a result here, not an exception.
  auto owned = std::make_unique<std::function<void()>>([name, work = std::move(work)] {
    // Only the pointer was captured, so the name's characters must outlive the caller's return.
    nameThisThread(name);
    work();
  });
  pthread_t thread;
  const auto entry = [](void* arg) -> void* {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(arg));
    (*job)();
    return nullptr;
  };
  if (pthread_create(&thread, nullptr, entry, owned.get()) != 0) return false;
  // The new thread frees the function, perhaps already; on failure `owned` still does.
  owned.release();
  pthread_detach(thread);
  return true;
}

void blockSignals(const sigset_t& signals) { pthread_sigmask(SIG_BLOCK, &signals, nullptr); }

}  // namespace pendra::fanhelper
