#include "fanhelper/controller.h"

#include <chrono>
#include <cmath>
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
    if (fan) list.push_back(FanSnap{fan->index, std::move(fan->name), fan->rpm, fan->minRpm, fan->maxRpm});
  }
  return list;
}

bool Controller::tryUnlockOnce(int index) {
  if (!openSMC()) return false;
  auto& smc = *machine_.smc;
  if (auto key = modeKey(index); key && readsAsOne(hw::smcNumber(smc, conn_, *key))) {
    // Adopted as it is: the unlock key, if there is one, goes back with the
    // fans as if this daemon had set it.
    if (!usedFtst_ && hw::smcRead(smc, conn_, fankey::kFanTest)) usedFtst_ = true;
    return true;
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

  bool unlocked = false;
  for (const auto& key : candidates) {
    hw::smcWriteNumber(smc, conn_, key, 1);
    if (readsAsOne(hw::smcNumber(smc, conn_, key))) {
      modeKeys_[index] = key;
      unlocked = true;
    }
  }
  return unlocked;
}

bool Controller::unlock(int index) {
  if (tryUnlockOnce(index)) return true;
  const double deadline = monotonic_->now() + 2.5;
  // A coming shutdown cuts the retries short: it hands the fans back anyway.
  while (monotonic_->now() < deadline && !stopping_.load()) {
    if (tryUnlockOnce(index)) return true;
    pause_(0.2);
  }
  return tryUnlockOnce(index);
}

ApplyResult Controller::apply(const Targets& targets) {
  if (!openSMC()) return {false, "NO_SMC"};
  const auto list = fans();
  if (list.empty()) return {false, "NO_FANS"};

  std::map<int, const FanSnap*> byIndex;
  for (const auto& fan : list) byIndex[fan.index] = &fan;

  // One unlock per fan and call: a request naming a fan again must not hold
  // the queue (and the thermal release behind it) for another 2.5 seconds.
  std::set<int> unlocked;
  for (const auto& [i, rpm] : targets) {
    auto found = byIndex.find(i);
    if (found == byIndex.end()) continue;
    const FanSnap& fan = *found->second;
    // Written as comparisons so that a target that is not a number becomes
    // the minimum, and a minimum above the maximum gives the maximum.
    double v = rpm >= fan.minRpm ? rpm : fan.minRpm;
    v = v <= fan.maxRpm ? v : fan.maxRpm;
    if (unlocked.insert(i).second) unlock(i);  // the target is written even where manual mode does not take
    hw::smcWriteNumber(*machine_.smc, conn_, smcFanKey(i, fankey::kTarget), v);
    lastTargets_[i] = v;
  }
  // Targets of earlier calls count: a call whose pairs were all skipped
  // still re-applies them.
  if (lastTargets_.empty()) return {false, "NO_FANS"};

  manual_ = true;
  lastBeat_ = monotonic_->now();
  lastRevert_.reset();
  reassert();
  return {true, std::nullopt};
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
  const int n = fanCount();
  for (int i = 0; i < n; ++i) {
    if (auto key = modeKey(i)) hw::smcWriteNumber(smc, conn_, *key, 0);
  }
  // Cleared whoever set it: a daemon that died may have left it set with no
  // mode key reading manual.
  if (usedFtst_ || readsAsOne(hw::smcNumber(smc, conn_, fankey::kFanTest))) hw::smcWriteNumber(smc, conn_, fankey::kFanTest, 0);
  usedFtst_ = false;
  lastTargets_.clear();
  manual_ = false;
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
  }
  return Refusal{"BAD_REQUEST", false};
}

Reply Controller::manualCommand(const Request& request) {
  // A release that must stick: the fans are not taken again while the
  // machine is still hot, or before it has woken from the sleep it announced.
  switch (hold(celsius())) {
    case Hold::thermal: return Refusal{"THERMAL_HOLD"};
    case Hold::sleep: return Refusal{"SLEEP_HOLD"};
    case Hold::none: break;
  }
  Targets targets = request.fans;
  if (request.everyFan) {
    const int n = fanCount();
    for (int i = 0; i < n; ++i) targets.emplace_back(i, *request.everyFan);
  }
  const auto result = apply(targets);
  if (!result.ok) return Refusal{result.code.value_or("NO_FANS")};
  return status();
}

Status Controller::status() {
  Status s;
  s.fans = fans();
  s.celsius = celsius();
  s.manual = manual_;
  s.revert = lastRevert_;
  s.hold = hold(s.celsius);
  return s;
}

}  // namespace pendra::fanhelper
