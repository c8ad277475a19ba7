#include "fanhelper/controller.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include "hw/codecs.h"
#include "hw/smcfans.h"
#include "hw/smcclient.h"

namespace pendra::fanhelper {

namespace {

using platform::smcFanKey;
namespace fankey = platform::smckey;

// Mode and unlock keys hold 1 for "on"; anything within a half of it counts.
bool readsAsOne(std::optional<double> v) { return v && std::fabs(*v - 1.0) < 0.5; }

}  // namespace

Pause threadPause() {
  return [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
}

Controller::Controller(platform::Platform machine, std::shared_ptr<const platform::Clock> monotonic, Pause pause,
                       Settings settings)
    : machine_(std::move(machine)), monotonic_(std::move(monotonic)), pause_(std::move(pause)), settings_(settings) {
  lastBeat_ = monotonic_->now();
}

// The process ends through shutdown; this only gives the connection back.
Controller::~Controller() { closeSMC(); }

bool Controller::openSMC() {
  if (conn_ != 0) return true;
  if (closed_) return false;
  auto conn = hw::smcOpen(*machine_.smc);
  if (!conn) return false;
  conn_ = *conn;
  return true;
}

void Controller::closeSMC() {
  if (conn_ == 0) return;
  machine_.smc->close(conn_);
  conn_ = 0;
}

int Controller::fanCount() {
  if (!openSMC()) return 0;
  return hw::fanCount(*machine_.smc, conn_);
}

std::optional<std::string> Controller::modeKey(int index) {
  if (auto found = modeKeys_.find(index); found != modeKeys_.end()) return found->second;
  for (const char* suffix : {fankey::kMode, fankey::kModeOld}) {
    std::string key = smcFanKey(index, suffix);
    if (hw::smcRead(*machine_.smc, conn_, key)) {
      modeKeys_[index] = key;
      return key;
    }
  }
  return std::nullopt;
}

std::vector<FanSnap> Controller::fans() {
  std::vector<FanSnap> list;
  if (!openSMC()) return list;
  auto& smc = *machine_.smc;
  const int n = fanCount();
  for (int i = 0; i < n; ++i) {
    auto fan = hw::readFan(smc, conn_, i, hw::WithoutSpeed::Standing);
    if (fan) list.push_back(FanSnap{fan->index, std::move(fan->name), fan->rpm, fan->minRpm, fan->maxRpm, false, false, std::nullopt});
  }
  return list;
}

bool Controller::tryUnlockOnce(int index) { return attemptUnlock(index) == Unlock::taken; }

Unlock Controller::attemptUnlock(int index, std::vector<std::string>* wrote) {
  if (!openSMC()) return Unlock::noControl;
  auto& smc = *machine_.smc;
  const auto noteWrite = [&](const std::string& key) {
    if (wrote != nullptr && std::find(wrote->begin(), wrote->end(), key) == wrote->end()) wrote->push_back(key);
  };
  if (auto key = modeKey(index); key && readsAsOne(hw::smcNumber(smc, conn_, *key))) {
    // Adopted as it is: the unlock key, if there is one, goes back with the
    // fans as if this daemon had set it.
    if (!usedFtst_ && hw::smcRead(smc, conn_, fankey::kFanTest)) usedFtst_ = true;
    return Unlock::taken;
  }

  if (hw::smcRead(smc, conn_, fankey::kFanTest)) {
    hw::smcWriteNumber(smc, conn_, fankey::kFanTest, 1);
    usedFtst_ = true;
  }

  // The cached key is asked again: writing "Ftst" may have made another
  // readable. A key may thus be tried twice.
  std::vector<std::string> candidates;
  if (auto key = modeKey(index)) candidates.push_back(*key);
  for (const char* suffix : {fankey::kMode, fankey::kModeOld}) {
    std::string key = smcFanKey(index, suffix);
    if (hw::smcRead(smc, conn_, key)) candidates.push_back(key);
  }
  if (candidates.empty()) return Unlock::noControl;

  bool unlocked = false, unsafe = false;
  for (const auto& key : candidates) {
    const auto answer = writeAnswered(key, 1);
    if (answer) noteWrite(key);
    if (answer == platform::kSmcResultStateUnsafe) unsafe = true;
    if (readsAsOne(hw::smcNumber(smc, conn_, key))) {
      modeKeys_[index] = key;
      unlocked = true;
    }
  }
  if (unlocked) return Unlock::taken;
  return unsafe ? Unlock::unsafeState : Unlock::notYet;
}

std::optional<std::uint8_t> Controller::writeAnswered(const std::string& key, double value) {
  auto& smc = *machine_.smc;
  const auto reading = hw::smcRead(smc, conn_, key);
  if (!reading) return std::nullopt;
  hw::SMCParam request{};
  request.key = hw::fourCC(key);
  request.data8 = platform::kSmcWriteBytes;
  request.keyInfo.dataSize = static_cast<std::uint32_t>(reading->bytes.size());
  request.keyInfo.dataType = reading->type;
  hw::setBytes(request, hw::encodeNumber(value, reading->type, static_cast<int>(reading->bytes.size())));
  const auto reply = hw::smcCall(smc, conn_, request);
  if (!reply) return std::nullopt;
  return reply->result;
}

ApplyResult Controller::apply(const Targets& targets, std::optional<std::map<int, FanCurve>> curves) {
  auto result = startApply(targets, std::move(curves));
  while (!result) {
    // A coming shutdown cuts the retries short: it hands the fans back anyway.
    pause_(kUnlockRetry);
    result = stepApply(stopping_.load());
  }
  return *result;
}

std::optional<ApplyResult> Controller::startApply(const Targets& targets, std::optional<std::map<int, FanCurve>> curves) {
  pending_.reset();
  if (!openSMC()) return ApplyResult{false, "NO_SMC", std::nullopt};
  const auto list = fans();
  if (list.empty()) return ApplyResult{false, "NO_FANS", std::nullopt};

  Pending p;
  for (const auto& [i, rpm] : targets) {
    const auto fan = std::find_if(list.begin(), list.end(), [i = i](const FanSnap& f) { return f.index == i; });
    if (fan == list.end()) continue;
    // Written as comparisons so that a target that is not a number becomes
    // the minimum, and a minimum above the maximum gives the maximum.
    double v = rpm >= fan->minRpm ? rpm : fan->minRpm;
    v = v <= fan->maxRpm ? v : fan->maxRpm;
    // One taking per fan and call; a fan named again takes its last target.
    auto same = std::find_if(p.fans.begin(), p.fans.end(), [i = i](const Taking& t) { return t.index == i; });
    if (same != p.fans.end()) same->target = v;
    else p.fans.push_back(Taking{i, v, Unlock::notYet, {}, fan->rpm});
  }
  // Targets of earlier calls count: a call whose pairs were all skipped
  // applies them again.
  if (p.fans.empty()) {
    if (lastTargets_.empty()) return ApplyResult{false, "NO_FANS", std::nullopt};
    reassert();
    manual_ = true;
    lastBeat_ = monotonic_->now();
    lastRevert_.reset();
    return ApplyResult{true, std::nullopt, std::nullopt};
  }
  p.ftstBefore = usedFtst_;
  p.curves = std::move(curves);
  p.deadline = monotonic_->now() + kUnlockFor;
  pending_ = std::move(p);
  return stepApply(false);
}

std::optional<ApplyResult> Controller::stepApply(bool giveUp) {
  if (!pending_) return ApplyResult{false, "NOT_TAKEN", "LOCKED"};
  bool waiting = false;
  for (Taking& t : pending_->fans) {
    if (t.state != Unlock::notYet) continue;
    t.state = attemptUnlock(t.index, &t.wrote);
    waiting = waiting || t.state == Unlock::notYet;
  }
  // The attempt at or after the deadline is the last one.
  if (waiting && !giveUp && monotonic_->now() < pending_->deadline) return std::nullopt;
  return finishApply();
}

ApplyResult Controller::finishApply() {
  Pending p = std::move(*pending_);
  pending_.reset();
  auto& smc = *machine_.smc;
  for (const Taking& t : p.fans) {
    if (t.state != Unlock::taken) continue;
    hw::smcWriteNumber(smc, conn_, smcFanKey(t.index, fankey::kTarget), t.target);
    if (const auto held = lastTargets_.find(t.index); held == lastTargets_.end() || held->second != t.target)
      follow_[t.index] = Follow{monotonic_->now(), t.fromRpm};
    lastTargets_[t.index] = t.target;
    // A fan taken by a curve follows it from now; one given a target leaves its curve.
    if (p.curves) {
      if (auto c = p.curves->find(t.index); c != p.curves->end()) curves_[t.index] = std::move(c->second);
    } else {
      curves_.erase(t.index);
    }
  }
  // What was written to a fan that was not taken goes back, unless the fan
  // is held from before.
  std::vector<std::string> wrote;
  for (const Taking& t : p.fans) {
    if (t.state == Unlock::taken || lastTargets_.contains(t.index)) continue;
    wrote.insert(wrote.end(), t.wrote.begin(), t.wrote.end());
  }
  if (lastTargets_.empty()) {
    // Nothing taken at all: the unlock key goes back too, if this call set it.
    if (!p.ftstBefore && usedFtst_) wrote.push_back(fankey::kFanTest);
    usedFtst_ = p.ftstBefore;
    handBackKeys(wrote);
    const auto any = [&](Unlock u) {
      return std::any_of(p.fans.begin(), p.fans.end(), [u](const Taking& t) { return t.state == u; });
    };
    const char* reason = any(Unlock::unsafeState) ? "UNSAFE_STATE" : any(Unlock::notYet) ? "LOCKED" : "NO_CONTROL";
    return {false, "NOT_TAKEN", reason};
  }
  handBackKeys(wrote);
  manual_ = true;
  lastBeat_ = monotonic_->now();
  lastRevert_.reset();
  return {true, std::nullopt, std::nullopt};
}

void Controller::abandonApply() {
  if (!pending_) return;
  // Everything this taking wrote goes back, taken or not: none of it is held yet.
  std::vector<std::string> wrote;
  for (const Taking& t : pending_->fans)
    if (!lastTargets_.contains(t.index)) wrote.insert(wrote.end(), t.wrote.begin(), t.wrote.end());
  if (lastTargets_.empty() && !pending_->ftstBefore && usedFtst_) {
    wrote.push_back(fankey::kFanTest);
    usedFtst_ = false;
  }
  pending_.reset();
  handBackKeys(wrote);
}

void Controller::reassert() {
  if (!openSMC()) return;
  for (const auto& [i, v] : lastTargets_) {
    tryUnlockOnce(i);
    hw::smcWriteNumber(*machine_.smc, conn_, smcFanKey(i, fankey::kTarget), v);
  }
}

void Controller::setAutoKeys() {
  if (!openSMC()) return;
  auto& smc = *machine_.smc;
  std::vector<std::string> keys;
  const int n = fanCount();
  for (int i = 0; i < n; ++i) {
    if (auto key = modeKey(i)) keys.push_back(*key);
  }
  // Cleared whoever set it: a daemon that died may have left it set with no
  // mode key reading manual.
  if (usedFtst_ || readsAsOne(hw::smcNumber(smc, conn_, fankey::kFanTest))) keys.push_back(fankey::kFanTest);
  usedFtst_ = false;
  lastTargets_.clear();
  curves_.clear();
  follow_.clear();
  manual_ = false;
  handBackKeys(keys);
}

namespace {

// Seconds before the next try of a hand-back that did not read back, by the
// tries made so far: 1, 2, 4, 8, then every 10.
double retryAfter(int tries) {
  static constexpr double kDelays[] = {1, 2, 4, 8};
  return tries < 4 ? kDelays[tries] : 10;
}

}  // namespace

bool Controller::handBackKeys(const std::vector<std::string>& keys) {
  auto& smc = *machine_.smc;
  bool all = true;
  for (const auto& key : keys) {
    hw::smcWriteNumber(smc, conn_, key, 0);
    // Back only once it reads so: a write the SMC or the kernel took and
    // did not carry out is not a hand-back.
    const auto now = hw::smcNumber(smc, conn_, key);
    if (now && std::fabs(*now) < 0.5) {
      handingBack_.erase(key);
      continue;
    }
    all = false;
    if (handingBack_.contains(key)) continue;
    std::fprintf(stderr, "pendra-fan-helper: %s did not go back to automatic; trying again\n", key.c_str());
    handingBack_[key] = Back{0, monotonic_->now() + retryAfter(0)};
  }
  return all;
}

void Controller::retryHandBacks() {
  if (handingBack_.empty() || !openSMC()) return;
  const double now = monotonic_->now();
  std::vector<std::string> due;
  for (const auto& [key, back] : handingBack_) {
    // A fan taken again since is held, not left behind.
    const bool held = key == fankey::kFanTest
                          ? !lastTargets_.empty()
                          : std::any_of(lastTargets_.begin(), lastTargets_.end(), [&, k = key](const auto& t) {
                              const auto m = modeKeys_.find(t.first);
                              return m != modeKeys_.end() && m->second == k;
                            });
    if (!held && back.nextAt <= now) due.push_back(key);
  }
  for (const auto& key : due) {
    const int tries = handingBack_[key].tries + 1;
    if (handBackKeys({key})) {
      std::fprintf(stderr, "pendra-fan-helper: %s is back to automatic\n", key.c_str());
    } else {
      handingBack_[key] = Back{tries, now + retryAfter(tries)};
    }
  }
}

bool Controller::recoverAtStartup() {
  return sync([&] {
    if (!openSMC()) return false;
    auto& smc = *machine_.smc;
    bool leftManual = false;
    const int n = fanCount();
    for (int i = 0; i < n; ++i) {
      if (auto key = modeKey(i); key && readsAsOne(hw::smcNumber(smc, conn_, *key))) leftManual = true;
    }
    // The instance that died may have set the unlock key without any mode key
    // taking; setAutoKeys clears it whenever it reads 1.
    if (!leftManual && !readsAsOne(hw::smcNumber(smc, conn_, fankey::kFanTest))) return false;
    setAutoKeys();
    lastRevert_ = Revert{"startup", utcText(machine_.clock->now()), celsius()};
    return true;
  });
}

void Controller::shutdown() {
  sync([&] {
    abandonApply();
    setAutoKeys();
    closeSMC();
    closed_ = true;
  });
}

}  // namespace pendra::fanhelper

namespace pendra::fanhelper {

Reply Controller::answer(const Request& request) {
  return sync([&]() -> Reply {
    beat();  // every line counts, even one that is refused
    if (!request.command) return Refusal{"BAD_REQUEST", false};
    return dispatch(request);
  });
}

Status Controller::statusReply() {
  return sync([&] {
    beat();
    return status();
  });
}

Reply Controller::dispatch(const Request& request) {
  switch (*request.command) {
    case Command::ping:
    case Command::status: return status();
    case Command::automatic:
      setAutoKeys();
      lastRevert_.reset();
      return status();
    case Command::manual: return manualCommand(request);
    case Command::curve: return curveCommand(request);
  }
  return Refusal{"BAD_REQUEST", false};
}

std::optional<Refusal> Controller::holdRefusal() {
  const auto c = celsius();
  // Too hot to take now: the same hold that a thermal release leaves.
  if (c && *c >= settings_.thermalLimit) thermalHold_ = true;
  // A release that must stick: the fans are not taken again while the
  // machine is still hot, or before it has woken from the sleep it announced.
  switch (hold(c)) {
    case Hold::thermal: return Refusal{"THERMAL_HOLD"};
    case Hold::sleep: return Refusal{"SLEEP_HOLD"};
    case Hold::none: break;
  }
  return std::nullopt;
}

Targets Controller::targetsOf(const Request& request) {
  Targets targets = request.fans;
  if (request.everyFan) {
    const int n = fanCount();
    for (int i = 0; i < n; ++i) targets.emplace_back(i, *request.everyFan);
  }
  return targets;
}

Reply Controller::replyOf(const ApplyResult& result) {
  if (result.ok) return status();
  return Refusal{result.code.value_or("NO_FANS"), true, result.reason};
}

ManualStep Controller::stepOf(std::optional<ApplyResult> result) {
  if (!result) return {std::nullopt, kUnlockRetry};
  return {replyOf(*result), 0};
}

Reply Controller::manualCommand(const Request& request) {
  if (auto refused = holdRefusal()) return *refused;
  return replyOf(apply(targetsOf(request)));
}

ManualStep Controller::beginManual(const Request& request) {
  return sync([&]() -> ManualStep {
    beat();
    if (request.command == Command::curve) {
      auto taking = prepareCurve(request);
      if (auto* refused = std::get_if<Refusal>(&taking)) return {Reply{std::move(*refused)}, 0};
      auto& curve = std::get<CurveTaking>(taking);
      return stepOf(startApply(curve.targets, std::move(curve.curves)));
    }
    if (auto refused = holdRefusal()) return {Reply{*refused}, 0};
    return stepOf(startApply(targetsOf(request)));
  });
}

ManualStep Controller::stepManual() {
  return sync([&]() -> ManualStep {
    // Hot or going to sleep since it began: what it wrote goes back.
    if (auto refused = holdRefusal()) {
      abandonApply();
      return {Reply{*refused}, 0};
    }
    return stepOf(stepApply(false));
  });
}

ManualStep Controller::endManual() {
  return sync([&] { return stepOf(stepApply(true)); });
}

Status Controller::status() {
  Status s;
  auto& smc = *machine_.smc;
  for (auto& fan : fans()) {
    FanStatus f{std::move(fan), FanMode::automatic, std::nullopt, false, std::nullopt, 0};
    // Only keys already found: a fan without one is neither held nor handed back.
    if (const auto key = modeKeys_.find(f.fan.index); key != modeKeys_.end()) {
      f.fan.manual = lastTargets_.contains(f.fan.index) && readsAsOne(hw::smcNumber(smc, conn_, key->second));
      f.fan.handBackPending = handingBack_.contains(key->second);
      if (const auto fw = follow_.find(f.fan.index);
          f.fan.manual && fw != follow_.end() && monotonic_->now() - fw->second.since >= kFollowWithin) {
        const double target = lastTargets_.at(f.fan.index);
        const double gap = std::abs(f.fan.rpm - target);
        f.fan.following = gap <= 0.1 * target || gap <= std::abs(fw->second.fromRpm - target) / 2;
      }
      s.manual = s.manual || f.fan.manual;
    }
    // The mode is what the fan is in, not what was asked: a fan whose mode
    // key went back is automatic whatever its target was.
    if (f.fan.manual) {
      f.mode = FanMode::manual;
      if (const auto t = lastTargets_.find(f.fan.index); t != lastTargets_.end()) f.target = t->second;
      if (const auto c = curves_.find(f.fan.index); c != curves_.end()) {
        f.mode = FanMode::curve;
        f.underCurve = true;
        f.curveCelsius = c->second.celsius;
        f.curveRpm = c->second.follower.wanted;
      }
    }
    s.fans.push_back(std::move(f));
  }
  s.celsius = celsius();
  s.revert = lastRevert_;
  s.hold = hold(s.celsius);
  return s;
}

}  // namespace pendra::fanhelper
