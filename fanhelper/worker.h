#pragma once
// The daemon's one serial worker: every controller operation runs on its
// thread, one at a time, and none of them sleeps. Requests come from the I/O
// loop; "ping" and "status" that wait together are answered by one hardware
// read, which began after each of them arrived (nothing is cached); every
// other request runs alone, in arrival order. A "manual" whose unlock
// retries runs in steps, and between them statuses, the watchdog's tick and
// power notices are served; requests behind it wait for its answer, and an
// "auto" among them ends its retrying at once. The watchdog's tick and
// power notices go ahead of waiting requests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fanhelper/controller.h"

namespace pendra::fanhelper {

// What a request waiting when the daemon stops is answered.
inline constexpr const char* kShuttingDown = R"({"ok":false,"code":"SHUTTING_DOWN"})";

class Worker {
 public:
  // Called with the reply (without a line feed), through `post`.
  using Done = std::function<void(const std::string& reply)>;
  // Runs a function where replies belong (the I/O loop's thread).
  using Post = std::function<void(std::function<void()>)>;

  Worker(Controller& controller, Post post);
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // From any thread: one request line, answered later through `post`.
  void submit(std::string_view line, Done done);
  // From any thread: the watchdog is due; ticks that fall due meanwhile merge.
  void tick();
  // From any thread: runs `work` on the worker ahead of waiting requests and
  // returns once it has run (inline once the worker has stopped).
  void call(const std::function<void()>& work);
  // From any thread, without waiting: stop. Requests still waiting are
  // answered kShuttingDown without touching the fans, the operation in
  // progress is cut short where it retries, the fans go back to automatic,
  // and then `finished` runs through `post`.
  void stop(std::function<void()> finished);

  // The worker's loop; returns after a stop has been carried out.
  void run();

  // From any thread: when the worker last finished a watchdog pass (or
  // began); a worker wedged inside an operation stops moving it on.
  std::chrono::steady_clock::time_point lastProgress() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(progress_.load()));
  }

 private:
  struct Waiting {
    Request request;
    Done done;
  };

  bool autoWaiting() const;
  // A manual's step handed back: its answer, or the time of its next step.
  void stepped(const ManualStep& step, Done done);

  Controller& controller_;
  Post post_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Waiting> statuses_;
  std::deque<Waiting> ordered_;
  std::deque<std::function<void()>> calls_;
  // What the last status read took, so a wait to gather its fellows stays small beside it.
  std::chrono::steady_clock::duration lastRead_{};
  static constexpr std::chrono::steady_clock::duration kMostGathering = std::chrono::microseconds(250);
  // The "manual" in progress between its steps, and when its next is due.
  std::optional<Done> manual_;
  std::chrono::steady_clock::time_point manualDue_{};
  std::atomic<std::chrono::steady_clock::rep> progress_{std::chrono::steady_clock::now().time_since_epoch().count()};
  bool tickDue_ = false;
  bool stopping_ = false;
  bool stopped_ = false;
  std::function<void()> finished_;
};

}  // namespace pendra::fanhelper
