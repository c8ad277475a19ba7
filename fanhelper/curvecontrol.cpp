// The controller's curves: a "curve" request taken like a "manual" (the
// fans unlocked, their targets written and held by the lease), and every
// curve stepped on at the watchdog's tick before the targets are written
// again.

#include <algorithm>

#include "fanhelper/controller.h"
#include "hw/hid.h"

namespace pendra::fanhelper {
namespace {

// The names a refusal lists, so a host can pick one; a machine with very
// many sensors gets the first of them.
constexpr std::size_t kMaxNamesListed = 24;

std::string sensorNames(const std::vector<hw::HidTemperature>& sensors) {
  std::string names;
  std::size_t listed = 0;
  for (const auto& s : sensors) {
    if (s.name.empty()) continue;
    if (listed == kMaxNamesListed) {
      names += ", ...";
      break;
    }
    names += (listed++ ? ", \"" : "\"") + s.name + "\"";
  }
  return names.empty() ? "none" : names;
}

std::optional<double> named(const std::vector<hw::HidTemperature>& sensors, const std::string& name) {
  for (const auto& s : sensors) {
    if (s.name == name) return s.celsius;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> Controller::curveReading(const Curve& curve, std::optional<double> processor) {
  if (!curve.sensor) return processor;
  return named(hw::hidTemperatures(*machine_.hid), *curve.sensor);
}

std::variant<Controller::CurveTaking, Refusal> Controller::prepareCurve(const Request& request) {
  if (!request.curve) return Refusal{"BAD_REQUEST", false, request.reason};
  const Curve& curve = *request.curve;
  if (auto refused = holdRefusal()) return *refused;
  const auto processor = celsius();
  if (!openSMC()) return Refusal{"NO_SMC"};
  const auto list = fans();
  if (list.empty()) return Refusal{"NO_FANS"};

  std::vector<const FanSnap*> chosen;
  if (curve.fans) {
    for (std::size_t k = 0; k < curve.fans->size(); ++k) {
      const int index = (*curve.fans)[k];
      const auto found = std::find_if(list.begin(), list.end(), [&](const FanSnap& f) { return f.index == index; });
      if (found == list.end())
        return Refusal{"BAD_REQUEST", false,
                       "fans[" + std::to_string(k) + "]: no fan " + std::to_string(index) + " on this machine"};
      chosen.push_back(&*found);
    }
  } else {
    for (const auto& f : list) chosen.push_back(&f);
  }

  std::optional<double> reading = processor;
  if (curve.sensor) {
    const auto sensors = hw::hidTemperatures(*machine_.hid);
    reading = named(sensors, *curve.sensor);
    if (!reading)
      return Refusal{"BAD_REQUEST", false,
                     "sensor: no sensor named \"" + *curve.sensor + "\" answers (there are: " + sensorNames(sensors) +
                         ")"};
  }

  const double now = monotonic_->now();
  CurveTaking taking;
  for (const FanSnap* fan : chosen) {
    const FanRange range{fan->minRpm, fan->maxRpm};
    const auto held = curves_.find(fan->index);
    FanCurve fc;
    if (held != curves_.end() && held->second.curve == curve) {
      fc = held->second;  // the same curve again: a heartbeat, nothing restarts
      fc.range = range;
    } else {
      // From the target in force, or the fan's speed: never a jump.
      const auto target = lastTargets_.find(fan->index);
      const double from = target != lastTargets_.end() ? target->second : fan->rpm;
      fc = FanCurve{curve, startFollower(curve, from, range, now), range, reading};
      step(curve, fc.follower, reading, range, now);
    }
    fc.celsius = reading;
    taking.targets.emplace_back(fan->index, fc.follower.target);
    taking.curves.emplace(fan->index, std::move(fc));
  }
  return taking;
}

Reply Controller::curveCommand(const Request& request) {
  auto taking = prepareCurve(request);
  if (auto* refused = std::get_if<Refusal>(&taking)) return std::move(*refused);
  auto& curve = std::get<CurveTaking>(taking);
  // Taken like a "manual", with the same truthful answer for fans that do not take.
  return replyOf(apply(curve.targets, std::move(curve.curves)));
}

void Controller::stepCurves(std::optional<double> processor) {
  if (curves_.empty()) return;
  const double now = monotonic_->now();
  // One reading of the sensors serves every curve that names one.
  std::optional<std::vector<hw::HidTemperature>> sensors;
  for (auto& [index, fc] : curves_) {
    std::optional<double> reading = processor;
    if (fc.curve.sensor) {
      if (!sensors) sensors = hw::hidTemperatures(*machine_.hid);
      reading = named(*sensors, *fc.curve.sensor);
    }
    fc.celsius = reading;
    step(fc.curve, fc.follower, reading, fc.range, now);
    lastTargets_[index] = fc.follower.target;
  }
}

}  // namespace pendra::fanhelper
