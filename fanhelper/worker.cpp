#include "fanhelper/worker.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include "fanhelper/protocol.h"

namespace pendra::fanhelper {

Worker::Worker(Controller& controller, Post post) : controller_(controller), post_(std::move(post)) {}

void Worker::submit(std::string_view line, Done done) {
  // Read here, on the caller's thread: the worker only answers.
  Request request = parseRequest(line);
  {
    std::lock_guard hold(mutex_);
    if (!stopping_) {
      const bool status = request.status();
      Waiting waiting{std::move(request), std::move(done)};
      if (status) {
        statuses_.push_back(std::move(waiting));
      } else {
        ordered_.push_back(std::move(waiting));
      }
      wake_.notify_one();
      return;
    }
  }
  post_([done = std::move(done)] { done(kShuttingDown); });
}

void Worker::tick() {
  std::lock_guard hold(mutex_);
  tickDue_ = true;
  wake_.notify_one();
}

void Worker::call(const std::function<void()>& work) {
  std::promise<void> ran;
  bool queued = false;
  {
    std::lock_guard hold(mutex_);
    if (!stopped_) {
      // The caller waits below, so what the function refers to outlives it.
      calls_.push_back([&work, &ran] {
        work();
        ran.set_value();
      });
      wake_.notify_one();
      queued = true;
    }
  }
  if (!queued) {
    work();  // the controller's own queue still keeps it apart from anything else
    return;
  }
  ran.get_future().wait();
}

void Worker::stop(std::function<void()> finished) {
  controller_.requestStop();
  std::lock_guard hold(mutex_);
  if (stopping_) return;
  stopping_ = true;
  finished_ = std::move(finished);
  wake_.notify_one();
}

bool Worker::autoWaiting() const {
  return std::any_of(ordered_.begin(), ordered_.end(),
                     [](const Waiting& w) { return w.request.command == Command::automatic; });
}

void Worker::stepped(const ManualStep& step, Done done) {
  if (step.reply) {
    post_([done = std::move(done), reply = encodeReply(*step.reply)] { done(reply); });
    return;
  }
  std::lock_guard hold(mutex_);
  manual_ = std::move(done);
  manualDue_ = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(step.retryIn));
}

void Worker::run() {
  std::unique_lock hold(mutex_);
  const auto due = [&] { return stopping_ || tickDue_ || !calls_.empty(); };
  // Requests in order wait behind a manual in progress, but for an "auto".
  const auto orderedReady = [&] { return !ordered_.empty() && (!manual_ || autoWaiting()); };
  const auto manualDue = [&] { return manual_ && std::chrono::steady_clock::now() >= manualDue_; };
  const auto ready = [&] { return due() || !statuses_.empty() || orderedReady() || manualDue(); };
  for (;;) {
    const bool idle = !due() && statuses_.empty() && ordered_.empty() && !manual_;
    if (manual_) {
      wake_.wait_until(hold, manualDue_, ready);
    } else {
      wake_.wait(hold, ready);
    }
    if (stopping_) break;
    // Woken from idle by a status: its fellows, answered a moment ago, are
    // sending theirs now. A read started at once would answer one of them
    // and keep the rest waiting a whole read more; a short wait lets them
    // join it. It stays a small part of what a read costs.
    if (idle && !statuses_.empty() && ordered_.empty() && !due()) {
      wake_.wait_for(hold, std::min(lastRead_ / 4, kMostGathering), due);
      if (stopping_) break;
    }
    if (!calls_.empty()) {
      auto work = std::move(calls_.front());
      calls_.pop_front();
      hold.unlock();
      work();
      hold.lock();
      continue;
    }
    if (tickDue_) {
      tickDue_ = false;
      hold.unlock();
      controller_.watchdog();
      progress_.store(std::chrono::steady_clock::now().time_since_epoch().count());
      hold.lock();
      continue;
    }
    // Waiting statuses and the next other step take turns, so neither kind
    // can hold the other back.
    if (!statuses_.empty()) {
      std::vector<Waiting> batch;
      batch.swap(statuses_);
      hold.unlock();
      const auto began = std::chrono::steady_clock::now();
      auto reply = std::make_shared<const std::string>(encodeReply(controller_.statusReply()));
      lastRead_ = std::chrono::steady_clock::now() - began;
      post_([batch = std::move(batch), reply] {
        for (const auto& waiting : batch) waiting.done(*reply);
      });
      hold.lock();
    }
    if (manual_) {
      const bool ending = autoWaiting();
      if (!ending && !manualDue()) continue;
      Done done = std::move(*manual_);
      manual_.reset();
      hold.unlock();
      stepped(ending ? controller_.endManual() : controller_.stepManual(), std::move(done));
      hold.lock();
      continue;
    }
    if (!ordered_.empty()) {
      Waiting next = std::move(ordered_.front());
      ordered_.pop_front();
      hold.unlock();
      if (next.request.command == Command::manual) {
        stepped(controller_.beginManual(next.request), std::move(next.done));
      } else {
        auto reply = encodeReply(controller_.answer(next.request));
        post_([done = std::move(next.done), reply = std::move(reply)] { done(reply); });
      }
      hold.lock();
    }
  }

  // Everything still waiting is refused; nothing more reaches the fans.
  std::vector<Waiting> refused;
  refused.swap(statuses_);
  for (auto& waiting : ordered_) refused.push_back(std::move(waiting));
  ordered_.clear();
  if (manual_) refused.push_back(Waiting{Request{}, std::move(*manual_)});
  manual_.reset();
  hold.unlock();
  post_([refused = std::move(refused)] {
    for (const auto& waiting : refused) waiting.done(kShuttingDown);
  });
  controller_.shutdown();

  // Power notices still waiting run now, against a controller that no
  // longer takes the fans; later ones run on their caller's thread.
  hold.lock();
  stopped_ = true;
  auto calls = std::move(calls_);
  calls_.clear();
  auto finished = std::move(finished_);
  hold.unlock();
  for (auto& work : calls) work();
  if (finished) post_(std::move(finished));
}

}  // namespace pendra::fanhelper
