#pragma once
// The daemon's one controller: it owns the SMC's fan keys, answers request
// lines, and hands the fans back to automatic control when the lease ends.
//
// Every read and change of its state runs as one operation on its queue, a
// mutex entered synchronously. The entry points the daemon calls (handle,
// watchdog, powerCallback, recoverAtStartup, shutdown) each enter it once;
// the members marked "on the queue" must run inside an operation (see sync).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "fanhelper/curve.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/power.h"

namespace pendra::fanhelper {

// Fixed at start-up, read-only afterwards.
struct Settings {
  double heartbeatSec = 8.0;   // a manual lease ends after this long without a request
  double thermalLimit = 95.0;  // and at this HID temperature or above
  double thermalResume = 90.0; // after a thermal release, "manual" waits for a reading below this
};

// One fan at one moment.
struct FanSnap {
  int index = 0;
  std::string name;
  double rpm = 0;
  double minRpm = 0;
  double maxRpm = 0;
  // Filled for the status reply: held by this daemon (taken, and its mode
  // reads as taken), and a hand-back that has not read back yet.
  bool manual = false;
  bool handBackPending = false;
  // For a held fan once kFollowWithin has passed since its target was set:
  // whether its speed went toward the target. A Mac whose firmware locks its
  // fans takes the mode key and keeps its own speeds.
  std::optional<bool> following;
};

// Who sets a fan's speed: the firmware, a "manual" target, or a curve.
enum class FanMode { automatic, manual, curve };

// A fan in the status: its reading, its mode, the target in force (manual
// and curve) and, under a curve, the reading it used and its speed for it.
struct FanStatus {
  FanSnap fan;
  FanMode mode = FanMode::automatic;
  std::optional<double> target;
  bool underCurve = false;
  std::optional<double> curveCelsius;
  double curveRpm = 0;
};

// Seconds a held fan has to approach a new target before the status says
// whether it follows: Macs' fans are reported to reach a new target within
// a few seconds. It follows when its speed is within a tenth of the target,
// or at least half-way there from where it stood.
inline constexpr double kFollowWithin = 10.0;

// The last time the daemon handed the fans back on its own.
struct Revert {
  std::string reason;  // "heartbeat", "thermal", "sleep" or "startup"
  std::string at;      // UTC, whole seconds: 2025-01-31T12:34:56Z
  std::optional<double> celsius;
};

// Why "manual" is refused for now: the machine ran hot, or it went to sleep
// and has not woken yet.
enum class Hold { none, thermal, sleep };

// (fan index, target rpm), in request order.
using Targets = std::vector<std::pair<int, double>>;

enum class Command { ping, status, automatic, manual, curve };

// A request line, read (fanhelper/protocol.h reads it): its command, or
// absent when it is not usable (answered BAD_REQUEST). For "manual" the
// targets it names: one per fan given, or one speed for every fan.
struct Request {
  std::optional<Command> command;
  Targets fans;
  std::optional<double> everyFan;
  // For "curve": the curve, or why it was refused (then `curve` is absent).
  std::optional<Curve> curve{};
  std::string reason{};
  // "ping" and "status", which one hardware read may answer together.
  bool status() const { return command == Command::ping || command == Command::status; }
};

// The status reply.
struct Status {
  bool manual = false;
  std::vector<FanStatus> fans;
  std::optional<double> celsius;
  std::optional<Revert> revert;
  Hold hold = Hold::none;
};

// A request refused: BAD_REQUEST stands alone; a refused "manual" says the
// daemon is installed, and NOT_TAKEN why no fan was taken.
struct Refusal {
  Refusal(std::string c, bool i = true, std::optional<std::string> r = std::nullopt)
      : code(std::move(c)), installed(i), reason(std::move(r)) {}
  std::string code;
  bool installed = true;
  // NOT_TAKEN's reason, or what is wrong with a refused curve.
  std::optional<std::string> reason;
};

using Reply = std::variant<Status, Refusal>;

// The outcome of `apply`: ok, or a code ("NO_SMC", "NO_FANS", "NOT_TAKEN"
// with its reason: "LOCKED", "UNSAFE_STATE" or "NO_CONTROL").
struct ApplyResult {
  bool ok = false;
  std::optional<std::string> code;
  std::optional<std::string> reason;
};

// One step of a "manual": its reply once it is done; otherwise it goes on
// after `retryIn` seconds, with other work served meanwhile.
struct ManualStep {
  std::optional<Reply> reply;
  double retryIn = 0;
};

// What one attempt to take a fan found.
enum class Unlock { taken, notYet, noControl, unsafeState };

// Seconds between the attempts of an unlock, and how long it keeps trying.
inline constexpr double kUnlockRetry = 0.2;
inline constexpr double kUnlockFor = 2.5;

// Sleeps the calling thread for the given number of seconds.
using Pause = std::function<void(double seconds)>;

// A pause that really sleeps.
Pause threadPause();

// The ISO 8601 UTC text of a wall-clock time, whole seconds, suffix "Z".
std::string utcText(double wallSeconds);

class Controller {
 public:
  // `machine` gives the SMC transport, the HID sensors and the wall clock
  // (for the "at" of a release); `monotonic` measures the lease and the
  // unlock deadline; `pause` waits between unlock attempts.
  Controller(platform::Platform machine, std::shared_ptr<const platform::Clock> monotonic, Pause pause,
             Settings settings = {});
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const Settings& settings() const { return settings_; }

  // ---- Entry points; each is one operation on the queue. Safe from any thread.

  // One request, answered as one operation: the heartbeat, then the
  // command. A "manual" whose unlock retries runs to its end here, pausing
  // between attempts; the daemon's worker takes it step by step instead.
  Reply answer(const Request& request);

  // A "manual" (or a "curve", taken the same way) in steps, each one
  // operation: the first (the heartbeat, the holds, one attempt per fan),
  // then one attempt per fan not yet taken
  // every kUnlockRetry seconds for kUnlockFor seconds, or `endManual` to
  // stop retrying at once (an "auto" waits behind it). Only one at a time.
  ManualStep beginManual(const Request& request);
  ManualStep stepManual();
  ManualStep endManual();

  // The status reply from one fresh read, with one heartbeat: the answer to
  // every "ping" and "status" that arrived before it began.
  Status statusReply();

  // One watchdog pass: the temperature first, then the decision and any
  // release or re-assert in one operation.
  void watchdog();

  // The power-notification handler: a release before the acknowledgement of
  // a coming sleep or power-off; the question whether the system may sleep
  // is acknowledged at once; other messages are ignored.
  void powerCallback(std::uint32_t messageType, std::uintptr_t argument);

  // Subscribes powerCallback to the source's notifications; false (and
  // silent) when it gives none. The controller must outlive the source's
  // deliveries.
  bool registerSleep(std::shared_ptr<platform::PowerEvents> power);

  // Subscribes as registerSleep does, but each notice runs through `run`,
  // which must run it as the daemon's one serial worker does its work.
  using Runner = std::function<void(std::function<void()>)>;
  bool registerSleep(std::shared_ptr<platform::PowerEvents> power, Runner run);

  // Before serving: any fan left in manual mode (by an instance that died),
  // or an unlock key left set, goes back to automatic, recorded as a release
  // with reason "startup". True when one was found; where every fan is
  // automatic and "Ftst" is clear nothing is written.
  bool recoverAtStartup();

  // Orderly shutdown: every fan back to automatic, the SMC closed, and every
  // later operation refused its SMC, so nothing takes the fans again.
  void shutdown();

  // From any thread, without waiting: a shutdown is coming, so an unlock in
  // progress stops retrying and the operation holding the queue ends soon.
  void requestStop() { stopping_.store(true); }

  // Runs f as one operation on the queue and returns its result. Entered
  // again from inside an operation, f runs in place instead of waiting on
  // itself.
  template <class F>
  auto sync(F&& f) -> decltype(f()) {
    if (owner_.load() == std::this_thread::get_id()) return f();
    std::lock_guard<std::mutex> hold(queue_);
    owner_.store(std::this_thread::get_id());
    struct Leave {
      std::atomic<std::thread::id>& owner;
      ~Leave() { owner.store(std::thread::id{}); }
    } leave{owner_};
    return f();
  }

  // ---- On the queue.

  // A fan under a curve: the curve, where it has got to, the fan's range.
  struct FanCurve {
    Curve curve;
    CurveFollower follower;
    FanRange range;
    std::optional<double> celsius;  // the reading it used last
  };

  bool openSMC();
  void closeSMC();
  int fanCount();
  std::optional<std::string> modeKey(int index);
  std::vector<FanSnap> fans();
  bool tryUnlockOnce(int index);
  // One attempt, as tryUnlockOnce; the keys it wrote go to `wrote`.
  Unlock attemptUnlock(int index, std::vector<std::string>* wrote = nullptr);
  // The whole of a "manual"'s (or a curve's) taking, pausing between its attempts.
  ApplyResult apply(const Targets& targets, std::optional<std::map<int, FanCurve>> curves = {});
  void reassert();
  // Every fan back to automatic, each mode key read back (see handBackKeys).
  void setAutoKeys();
  // Writes 0 to each key and reads it again; one that does not read 0 is
  // logged once and tried again after 1, 2, 4 and 8 s, then every 10 s,
  // until it does. True when all read back.
  bool handBackKeys(const std::vector<std::string>& keys);
  // The tries of those that are due (from the watchdog's tick).
  void retryHandBacks();
  bool handBackPending() const { return !handingBack_.empty(); }

  void beat();
  void release(const std::string& reason, std::optional<double> celsius);
  // The hold in force now; a thermal hold ends with a reading below
  // thermalResume (the reading given, else a fresh one).
  Hold hold(std::optional<double> celsius);

  Status status();

  bool manual() const { return manual_; }
  bool usedFtst() const { return usedFtst_; }
  double lastBeat() const { return lastBeat_; }
  const std::map<int, double>& lastTargets() const { return lastTargets_; }
  const std::map<int, std::string>& modeKeys() const { return modeKeys_; }
  const std::optional<Revert>& lastRevert() const { return lastRevert_; }
  bool thermalHold() const { return thermalHold_; }
  bool sleepHold() const { return sleepHold_; }

 private:
  std::optional<double> celsius();
  Reply dispatch(const Request& request);
  Reply manualCommand(const Request& request);
  Reply curveCommand(const Request& request);

  // Every curve one step on, with the processor temperature read for this
  // tick; their targets become the targets in force.
  void stepCurves(std::optional<double> processor);
  // A named sensor's reading, or the processor temperature without a name.
  std::optional<double> curveReading(const Curve& curve, std::optional<double> processor);

  std::map<int, FanCurve> curves_;  // the fans under a curve; each also has its target in lastTargets_
  // A curve checked against the machine (holds, fans, sensor), its targets
  // and each fan's curve from its target in force; or the refusal.
  struct CurveTaking {
    Targets targets;
    std::map<int, FanCurve> curves;
  };
  std::variant<CurveTaking, Refusal> prepareCurve(const Request& request);

  std::optional<Refusal> holdRefusal();
  Targets targetsOf(const Request& request);
  // The steps of a taking: nothing until it is done.
  // A curve's taking brings the curve of each of its fans, held from the
  // moment that fan is taken; a manual's brings none and ends theirs.
  std::optional<ApplyResult> startApply(const Targets& targets, std::optional<std::map<int, FanCurve>> curves = {});
  std::optional<ApplyResult> stepApply(bool giveUp);
  ApplyResult finishApply();
  void abandonApply();
  Reply replyOf(const ApplyResult& result);
  ManualStep stepOf(std::optional<ApplyResult> result);
  // Writes a number and gives the SMC's answer; absent when nothing could be sent.
  std::optional<std::uint8_t> writeAnswered(const std::string& key, double value);

  // A "manual" taking its fans: each fan with its target, what its attempts
  // found, and the keys they wrote.
  struct Taking {
    int index = 0;
    double target = 0;
    Unlock state = Unlock::notYet;
    std::vector<std::string> wrote;
    double fromRpm = 0;  // its speed when the taking began
  };
  struct Pending {
    std::vector<Taking> fans;
    double deadline = 0;
    bool ftstBefore = false;  // whether the unlock key was this daemon's before it began
    std::optional<std::map<int, FanCurve>> curves;  // a curve's taking: each fan's curve
  };
  std::optional<Pending> pending_;
  // Keys written back to automatic that did not read back: their tries so
  // far and when the next is due (monotonic seconds).
  struct Back {
    int tries = 0;
    double nextAt = 0;
  };
  std::map<std::string, Back> handingBack_;
  // Per held fan: when its target was last changed (monotonic seconds), and
  // its speed then.
  struct Follow {
    double since = 0;
    double fromRpm = 0;
  };
  std::map<int, Follow> follow_;

  std::mutex queue_;
  std::atomic<std::thread::id> owner_{};

  platform::Platform machine_;
  std::shared_ptr<const platform::Clock> monotonic_;
  Pause pause_;
  Settings settings_;
  std::shared_ptr<platform::PowerEvents> power_;
  std::atomic<bool> stopping_{false};

  std::uint32_t conn_ = 0;
  bool closed_ = false;  // shut down: the SMC is never opened again
  bool manual_ = false;
  bool usedFtst_ = false;
  double lastBeat_ = 0;
  std::map<int, double> lastTargets_;
  std::map<int, std::string> modeKeys_;
  std::optional<Revert> lastRevert_;
  bool thermalHold_ = false;  // from a thermal release until a reading below thermalResume
  bool sleepHold_ = false;    // from a sleep or power-off notice until the wake notice
};

}  // namespace pendra::fanhelper
