// The main dispatch queue of this platform: a thread-safe function of the
// main thread's environment, whose call-back runs each posted work item.
#include "bridge/main_queue.h"

#include "bridge/forever.h"
#include "bridge/system/main_thread.h"

#include <condition_variable>
#include <memory>
#include <mutex>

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

// env is null when the loop is shutting down: queued work is dropped then.
void runItem(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<Item> item(static_cast<Item*>(data));
  if (env) item->work();
  if (item->waiter) finish(*item->waiter, env != nullptr);
}

void detach(napi_env, void*, void*) {
  std::lock_guard lock(mainQueue().mutex);
  mainQueue().function = nullptr;
}

bool post(std::unique_ptr<Item> item) {
  MainQueue& queue = mainQueue();
  std::lock_guard lock(queue.mutex);
  if (!queue.function) return false;
  if (napi_call_threadsafe_function(queue.function, item.get(), napi_tsfn_nonblocking) != napi_ok) return false;
  item.release();
  return true;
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
