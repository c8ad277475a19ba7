#include <cmath>
#include <ctime>

#include "fanhelper/controller.h"
#include "hw/hid.h"

namespace pendra::fanhelper {

std::string utcText(double wallSeconds) {
  // Whole seconds, the fraction dropped; a time gmtime cannot hold gives the epoch.
  std::time_t t = 0;
  if (std::isfinite(wallSeconds) && wallSeconds >= 0 && wallSeconds < 253402300800.0)  // before year 10000
    t = static_cast<std::time_t>(std::floor(wallSeconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(text, n);
}

std::optional<double> Controller::celsius() { return hw::hidCelsius(*machine_.hid); }

void Controller::beat() { lastBeat_ = monotonic_->now(); }

void Controller::watchdog() {
  const auto c = celsius();
  sync([&] {
    hold(c);  // a thermal hold ends once it has cooled, in either mode
    retryHandBacks();
    if (!manual_ && !pending_) return;
    // A temperature that is not a number compares false: never hot.
    const bool hot = c && *c >= settings_.thermalLimit;
    const bool stale = monotonic_->now() - lastBeat_ > settings_.heartbeatSec;
    if (hot) {
      release("thermal", c);
    } else if (stale) {
      release("heartbeat", c);
    } else if (manual_) {
      reassert();
    }
  });
}

void Controller::release(const std::string& reason, std::optional<double> c) {
  // A "manual" still taking its fans ends here: what it wrote goes back.
  abandonApply();
  if (!manual_) {
    lastBeat_ = monotonic_->now();
    return;
  }
  if (!c) c = celsius();
  setAutoKeys();
  lastRevert_ = Revert{reason, utcText(machine_.clock->now()), c};
  if (reason == "thermal") thermalHold_ = true;
}

Hold Controller::hold(std::optional<double> c) {
  if (sleepHold_) return Hold::sleep;
  if (thermalHold_ && c && *c < settings_.thermalResume) thermalHold_ = false;
  return thermalHold_ ? Hold::thermal : Hold::none;
}

bool Controller::registerSleep(std::shared_ptr<platform::PowerEvents> power) {
  return registerSleep(std::move(power), [](const std::function<void()>& notice) { notice(); });
}

bool Controller::registerSleep(std::shared_ptr<platform::PowerEvents> power, Runner run) {
  if (!power) return false;
  power_ = std::move(power);
  return power_->registerForSystemPower([this, run = std::move(run)](std::uint32_t messageType,
                                                                      std::uintptr_t argument) {
    run([&] { powerCallback(messageType, argument); });
  });
}

void Controller::powerCallback(std::uint32_t messageType, std::uintptr_t argument) {
  switch (messageType) {
    case platform::kSystemWillSleep:
    case platform::kSystemWillPowerOff: {
      const auto c = celsius();
      sync([&] {
        release("sleep", c);
        sleepHold_ = true;  // even in automatic mode: nothing takes the fans on the way down
      });
      // Only now: the fans are automatic before the system goes down.
      if (power_) power_->allowPowerChange(argument);
      break;
    }
    case platform::kCanSystemSleep:
      if (power_) power_->allowPowerChange(argument);
      break;
    case platform::kSystemHasPoweredOn:
      sync([&] { sleepHold_ = false; });
      break;
    default:
      break;
  }
}

}  // namespace pendra::fanhelper
