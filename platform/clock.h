#pragma once
// Wall-clock time in seconds. Injected so that tests and the simulated
// machine can move time by hand instead of sleeping.

#include <memory>

namespace pendra::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

class SystemClock final : public Clock {
 public:
  double now() const override;
};

// Seconds on a clock that only moves forward and keeps counting while the
// system sleeps; setting the wall clock does not move it. For leases and
// deadlines.
class MonotonicClock final : public Clock {
 public:
  double now() const override;
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 1000.0) : t_(start) {}
  double now() const override { return t_; }
  void set(double t) { t_ = t; }
  void advance(double seconds) { t_ += seconds; }

 private:
  double t_;
};

}  // namespace pendra::platform
