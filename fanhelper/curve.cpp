/*
 * Turns temperature readings into a fan's target speed. Each step updates the anchor temperature,
 * looks up the curve's speed there, moves the ramp toward it within the slew, and last lets the
 * target take the ramp's value. The follower carries all state between calls, so startFollower
 * comes before the first step.
 */
#include "fanhelper/curve.h"

#include <algorithm>
#include <cmath>

namespace pendra::fanhelper {
namespace {

double toRpm(const Curve& curve, double speed, const FanRange& range) {
  if (curve.unit == CurveUnit::rpm) return speed;
  return range.minRpm + speed * (range.maxRpm - range.minRpm);
}

}  // namespace

double clampToRange(double v, const FanRange& range) {
  if (!(v >= range.minRpm)) v = range.minRpm;  // NaN too
  return std::min(v, range.maxRpm);
}

double curveRpm(const Curve& curve, double celsius, const FanRange& range) {
  const auto& p = curve.points;
  if (p.empty()) return clampToRange(range.minRpm, range);
  double speed = p.back().speed;
  if (!(celsius > p.front().celsius)) {
    speed = p.front().speed;
  } else {
    // The first point at or above the reading; the segment ends there.
    const auto hi = std::lower_bound(p.begin(), p.end(), celsius,
                                     [](const CurvePoint& point, double c) { return point.celsius < c; });
    if (hi != p.end()) {
      // The reading is above the first point here, so hi is never begin() and hi - 1 is valid.
      const auto lo = hi - 1;
      // Points 50 at 2000 and 70 at 4000 give t = 0.5 and speed 3000 for a reading of 60; distinct
      // temperatures keep the divisor above zero.
      const double t = (celsius - lo->celsius) / (hi->celsius - lo->celsius);
      speed = lo->speed + t * (hi->speed - lo->speed);
    }
  }
  return clampToRange(toRpm(curve, speed, range), range);
}

double curveRpmUnread(const Curve& curve, const FanRange& range) {
  if (curve.points.empty()) return clampToRange(range.maxRpm, range);
  return clampToRange(toRpm(curve, curve.points.back().speed, range), range);
}

std::optional<double> nextAnchor(std::optional<double> anchor, std::optional<double> celsius, double hysteresis) {
  if (!celsius || !std::isfinite(*celsius)) return anchor;
  // With anchor 60 and hysteresis 2, a reading of 59 keeps 60, while 58 becomes the anchor.
  if (!anchor || *celsius > *anchor || *celsius <= *anchor - hysteresis) return celsius;
  return anchor;
}

CurveFollower startFollower(const Curve& curve, double currentRpm, const FanRange& range, double now) {
  CurveFollower f;
  f.target = clampToRange(currentRpm, range);
  f.ramp = f.target;
  f.lastStep = now;
  // Backdated by one interval so the first step already passes the interval check.
  f.changedAt = now - curve.interval;
  f.wanted = f.target;
  return f;
}

bool step(const Curve& curve, CurveFollower& f, std::optional<double> celsius, const FanRange& range, double now) {
  f.anchor = nextAnchor(f.anchor, celsius, curve.hysteresis);
  const bool read = celsius && std::isfinite(*celsius);
  f.wanted = read && f.anchor ? curveRpm(curve, *f.anchor, range) : curveRpmUnread(curve, range);

  // A clock that went back (it should not) moves nothing.
  const double dt = std::max(0.0, now - f.lastStep);
  f.lastStep = std::max(f.lastStep, now);
  const double budget = curve.slew * dt;
  // The ramp advances even when the interval check below holds the target back, so a later change
  // covers the whole distance.
  f.ramp = clampToRange(f.ramp + std::clamp(f.wanted - f.ramp, -budget, budget), range);

  if (now - f.changedAt < curve.interval) return false;
  const double next = clampToRange(f.ramp, range);
  // changedAt stays as it was, so small differences can add up and be taken at a later step
  // without a new wait.
  if (std::fabs(next - f.target) < curvelimits::kMinChange) return false;
  f.target = next;
  f.changedAt = now;
  return true;
}

}  // namespace pendra::fanhelper
