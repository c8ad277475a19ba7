#pragma once
// A fan curve: temperature to speed, followed with hysteresis, a slew limit
// and a minimum time between changes. Plain records and free functions over
// the caller's clock; the daemon keeps one follower per fan it drives.
//
// The request's wire form and its limits are documented in
// docs/fan-protocol.md ("curve"); fanhelper/curvewire.h reads it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pendra::fanhelper {

// Limits of a curve request; the docs quote them and a test holds them.
namespace curvelimits {
inline constexpr std::size_t kMaxPoints = 16;
inline constexpr double kMinCelsius = 0;
inline constexpr double kMaxCelsius = 120;
inline constexpr double kMaxRpm = 30000;
inline constexpr double kMaxHysteresis = 20;      // degrees Celsius
inline constexpr double kMinSlew = 1;             // rpm per second
inline constexpr double kMaxSlew = 30000;
inline constexpr double kMaxInterval = 60;        // seconds
inline constexpr double kDefaultHysteresis = 2;   // degrees Celsius
inline constexpr double kDefaultSlew = 300;       // rpm per second
inline constexpr double kDefaultInterval = 2;     // seconds
// A change of the target smaller than this is not made: a reading that
// wobbles in its last digit does not rewrite the fan.
inline constexpr double kMinChange = 1;           // rpm
}  // namespace curvelimits

// Speeds of a curve's points: revolutions per minute, or a fraction of each
// fan's range (0 its minimum, 1 its maximum).
enum class CurveUnit { rpm, fraction };

struct CurvePoint {
  double celsius = 0;
  double speed = 0;  // in the curve's unit
};

struct Curve {
  std::vector<CurvePoint> points;  // sorted by celsius, distinct, 1 to kMaxPoints
  CurveUnit unit = CurveUnit::rpm;
  double hysteresis = curvelimits::kDefaultHysteresis;
  double slew = curvelimits::kDefaultSlew;         // rpm per second
  double interval = curvelimits::kDefaultInterval; // seconds between changes of a fan's target
  // The fans it drives (indexes 0 to 7, distinct); absent: every fan.
  std::optional<std::vector<int>> fans;
  // The named temperature sensor; absent: the processor temperature.
  std::optional<std::string> sensor;

  bool operator==(const Curve&) const = default;
};

// A fan's range.
struct FanRange {
  double minRpm = 0;
  double maxRpm = 0;
};

// v held within the fan's range; a range whose minimum exceeds its maximum
// gives its maximum, and a v that is not a number its minimum.
double clampToRange(double v, const FanRange& range);

// The curve's speed at `celsius` for a fan of this range: linear between
// points, the first point's speed below it and the last one's above it,
// held within the range.
double curveRpm(const Curve& curve, double celsius, const FanRange& range);

// The curve's speed with no reading at all: its last (hottest) point's,
// the safe way to be wrong.
double curveRpmUnread(const Curve& curve, const FanRange& range);

// One fan following a curve.
struct CurveFollower {
  double target = 0;  // the target in force, in rpm
  double ramp = 0;    // where the slew has got to; the target follows it
  // The temperature the speed was last set for: it goes up with every
  // rise, and down only once a reading is the hysteresis below it.
  std::optional<double> anchor;
  double lastStep = 0;   // when step last ran
  double changedAt = 0;  // when the target last changed (or the curve began)
  double wanted = 0;     // the curve's speed at the anchor, before the slew
};

// A follower starting from `currentRpm` (the fan's speed now, held within
// its range) at time `now`, so a curve begins where the fan is, not with a
// jump; the first change may come at once.
CurveFollower startFollower(const Curve& curve, double currentRpm, const FanRange& range, double now);

// One step at time `now` (seconds, any monotonic origin) with the sensor's
// reading (absent: unread). The ramp moves toward the curve's speed at no
// more than the slew over the time since the last step; the target takes
// the ramp's value when at least the interval has passed since its last
// change and they differ by kMinChange or more. True when the target changed.
bool step(const Curve& curve, CurveFollower& follower, std::optional<double> celsius, const FanRange& range,
          double now);

// The anchor after a reading, for a given hysteresis: up with every rise,
// down to the reading once it is the hysteresis or more below.
std::optional<double> nextAnchor(std::optional<double> anchor, std::optional<double> celsius, double hysteresis);

}  // namespace pendra::fanhelper
