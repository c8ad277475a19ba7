// The serial worker: statuses that wait together share one read, other
// requests run one at a time in arrival order, and a stop refuses whatever
// still waits without touching the fans.

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "fanhelper/worker.h"
#include "tests/fanhelper/rig.h"

namespace pendra::testing {
namespace {

// Replies in the order they were handed back.
struct Replies {
  std::mutex mutex;
  std::vector<std::string> lines;
  fanhelper::Worker::Done add() {
    return [this](const std::string& reply) {
      std::lock_guard hold(mutex);
      lines.push_back(reply);
    };
  }
  // Runs the worker until `count` replies came back, then stops it.
  void serve(fanhelper::Worker& worker, std::size_t count) {
    std::thread running([&] { worker.run(); });
    for (;;) {
      std::lock_guard hold(mutex);
      if (lines.size() == count) break;
    }
    worker.stop({});
    running.join();
  }
};

fanhelper::Worker::Post inline_() {
  return [](std::function<void()> f) { f(); };
}

TEST(Worker, StatusesThatWaitTogetherShareOneReadAndEachCountsAsAHeartbeat) {
  Rig rig;
  rig.c().statusReply();  // the connection opened, the mode keys' probe done
  rig.log->requests.clear();
  rig.c().statusReply();
  const std::size_t perRead = rig.log->requestsFor("FNum");
  ASSERT_GT(perRead, 0u);
  rig.log->requests.clear();

  fanhelper::Worker worker(rig.c(), inline_());
  Replies replies;
  for (int i = 0; i < 40; ++i) worker.submit(i % 2 ? R"({"cmd":"ping"})" : R"({"cmd": "status"})", replies.add());
  rig.advance(3);
  replies.serve(worker, 40);
  // One read for the forty, one fan count for the shutdown's hand-back.
  EXPECT_EQ(rig.log->requestsFor("FNum"), 2 * perRead);
  for (const auto& line : replies.lines) EXPECT_EQ(line, replies.lines.front());
  EXPECT_EQ(json::parse(replies.lines.front())["ok"], true);
  EXPECT_EQ(rig.on([&] { return rig.c().lastBeat(); }), rig.mono->now());
}

TEST(Worker, OtherRequestsRunOneAtATimeInArrivalOrder) {
  Rig rig;
  fanhelper::Worker worker(rig.c(), inline_());
  Replies replies;
  for (const char* line : {R"({"cmd":"manual","fans":[{"index":0,"rpm":2000}]})", R"({"cmd":"auto"})",
                           R"({"cmd":"nope"})", R"({"cmd":"manual","rpm":3000})"})
    worker.submit(line, replies.add());
  replies.serve(worker, 4);
  EXPECT_EQ(json::parse(replies.lines[0])["manual"], true);
  EXPECT_EQ(json::parse(replies.lines[1])["manual"], false);
  EXPECT_EQ(json::parse(replies.lines[2])["code"], "BAD_REQUEST");
  EXPECT_EQ(json::parse(replies.lines[3])["manual"], true);
  EXPECT_EQ(rig.log->writes("F0Tg"), (std::vector<double>{2000, 3000}));
}

TEST(Worker, AStopRefusesWhatStillWaitsWithoutTouchingTheFansThenHandsThemBack) {
  Rig rig;
  ASSERT_TRUE(rig.request(R"({"cmd":"manual","rpm":3000})")["manual"]);
  rig.log->requests.clear();
  fanhelper::Worker worker(rig.c(), inline_());
  Replies replies;
  for (const char* line : {R"({"cmd":"manual","rpm":4000})", R"({"cmd":"status"})", R"({"cmd":"auto"})"})
    worker.submit(line, replies.add());
  bool finished = false;
  worker.stop([&] { finished = true; });
  worker.run();
  EXPECT_TRUE(finished);
  EXPECT_EQ(replies.lines, std::vector<std::string>(3, fanhelper::kShuttingDown));
  EXPECT_EQ(rig.log->writes("F0Tg"), std::vector<double>{});
  EXPECT_EQ(rig.value("F0md"), 0);
  EXPECT_EQ(rig.value("Ftst"), 0);
  // Later requests are refused at once; a power notice still runs.
  worker.submit(R"({"cmd":"ping"})", replies.add());
  EXPECT_EQ(replies.lines.back(), fanhelper::kShuttingDown);
  bool ran = false;
  worker.call([&] { ran = true; });
  EXPECT_TRUE(ran);
}


TEST(Worker, AManualStillRetryingLetsStatusesThroughAndAnAutoEndsIt) {
  json smc = twoFans();
  smc["keys"]["F0md"]["writable"] = false;
  smc["keys"]["F0md"].erase("lock");
  Rig rig(smc);
  fanhelper::Worker worker(rig.c(), inline_());
  Replies replies;
  const auto count = [&] {
    std::lock_guard hold(replies.mutex);
    return replies.lines.size();
  };
  std::thread running([&] { worker.run(); });
  // The clock the unlock's deadline is measured on stands still: the
  // manual retries until something ends it.
  worker.submit(R"({"cmd":"manual","fans":[{"index":0,"rpm":3000}]})", replies.add());
  worker.submit(R"({"cmd":"status"})", replies.add());
  while (count() < 1) std::this_thread::yield();
  {
    std::lock_guard hold(replies.mutex);
    const json status = json::parse(replies.lines[0]);
    EXPECT_EQ(status["ok"], true);  // answered while the manual waits
    EXPECT_EQ(status["manual"], false);
  }
  worker.submit(R"({"cmd":"auto"})", replies.add());
  while (count() < 3) std::this_thread::yield();
  worker.stop({});
  running.join();
  const json manual = json::parse(replies.lines[1]), back = json::parse(replies.lines[2]);
  EXPECT_EQ(manual["code"], "NOT_TAKEN");
  EXPECT_EQ(manual["reason"], "LOCKED");
  EXPECT_EQ(back["manual"], false);
  EXPECT_EQ(rig.value("F0md"), 0);
  EXPECT_EQ(rig.value("Ftst"), 0);
  EXPECT_EQ(rig.pauses, 0);  // the worker never paused inside an operation
}

}  // namespace
}  // namespace pendra::testing
