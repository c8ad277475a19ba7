// The main dispatch queue of this platform: a thread-safe function of the
// main thread's environment, whose call-back runs each posted work item.
#include "bridge/main_queue.h"

#include "bridge/forever.h"
#include "bridge/system/main_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace pendra::bridge {
namespace {

// A waiting caller learns whether its work ran.
struct Waiter {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool ran = false;
};

struct Item {
  std::function<void()> work;
  std::shared_ptr<Waiter> waiter;
};

struct MainQueue {
  std::mutex mutex;
  napi_threadsafe_function function = nullptr;
  // Set once the main thread begins to exit; nothing runs or waits after.
  bool closed = false;
  // Callers in runSync whose work has not run yet.
  std::vector<std::shared_ptr<Waiter>> waiting;
};

MainQueue& mainQueue() { return forever<MainQueue>(); }

void finish(Waiter& waiter, bool ran) {
  {
    std::lock_guard lock(waiter.mutex);
    waiter.finished = true;
    waiter.ran = ran;
  }
  waiter.done.notify_all();
}

void forget(MainQueue& queue, const std::shared_ptr<Waiter>& waiter) {
  std::erase(queue.waiting, waiter);
}

// env is null when the loop is shutting down: queued work is dropped then,
// as it is once the queue is closed (its waiter was let go already, and the
// work may refer to that caller's stack).
void runItem(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<Item> item(static_cast<Item*>(data));
  MainQueue& queue = mainQueue();
  bool run = env != nullptr;
  {
    std::lock_guard lock(queue.mutex);
    run = run && !queue.closed;
    if (item->waiter) forget(queue, item->waiter);
  }
  if (run) item->work();
  if (item->waiter) finish(*item->waiter, run);
}

void detach(napi_env, void*, void*) {
  std::lock_guard lock(mainQueue().mutex);
  mainQueue().function = nullptr;
}

bool post(std::unique_ptr<Item> item) {
  MainQueue& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  if (!queue.function || queue.closed) return false;
  if (napi_call_threadsafe_function(queue.function, item.get(), napi_tsfn_nonblocking) != napi_ok) return false;
  if (item->waiter) queue.waiting.push_back(item->waiter);
  item.release();
  return true;
}

napi_value onExit(napi_env, napi_callback_info) {
  closeMainQueue();
  return nullptr;
}

// process.on('exit') runs before node joins its workers, for process.exit()
// and for an uncaught exception alike; a failure here leaves only the
// cleanup hook, and no exception pending in the host.
void listenForExit(napi_env env) {
  napi_value global, process, on, type, listener, result;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_get_named_property(env, process, "on", &on) != napi_ok ||
      napi_create_string_utf8(env, "exit", NAPI_AUTO_LENGTH, &type) != napi_ok ||
      napi_create_function(env, "", 0, onExit, nullptr, &listener) != napi_ok) {
    return;
  }
  napi_value args[] = {type, listener};
  if (napi_call_function(env, process, on, 2, args, &result) != napi_ok) {
    bool pending = false;
    napi_value exception;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &exception);
  }
}

}  // namespace

bool onMainThread() { return system::onMainThread(); }

void attachMainQueue(napi_env env) {
  MainQueue& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  if (queue.function || !onMainThread()) return;
  napi_value name;
  if (napi_create_string_utf8(env, "auren_bridge main queue", NAPI_AUTO_LENGTH, &name) != napi_ok) return;
  napi_threadsafe_function function;
  if (napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, detach, nullptr, runItem,
                                      &function) != napi_ok) {
    return;
  }
  // The queue alone keeps no process alive.
  napi_unref_threadsafe_function(env, function);
  queue.function = function;
  // A worker waiting in runSync would keep node from ending: it joins its
  // workers before it tears the main environment down.
  listenForExit(env);
  napi_add_env_cleanup_hook(env, [](void*) { closeMainQueue(); }, nullptr);
}

void closeMainQueue() {
  MainQueue& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  queue.closed = true;
  for (const auto& waiter : queue.waiting) finish(*waiter, false);
  queue.waiting.clear();
}

bool mainQueueClosed() {
  MainQueue& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  return queue.closed;
}

bool postToMain(std::function<void()> work) {
  return post(std::make_unique<Item>(Item{std::move(work), nullptr}));
}

bool runSync(const std::function<void()>& work) {
  if (onMainThread()) {
    work();
    return true;
  }
  auto waiter = std::make_shared<Waiter>();
  if (!post(std::make_unique<Item>(Item{work, waiter}))) return false;
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait(lock, [&] { return waiter->finished; });
  return waiter->ran;
}

bool runAsync(std::function<void()> work) {
  if (onMainThread()) {
    work();
    return true;
  }
  return postToMain(std::move(work));
}

}  // namespace pendra::bridge
