#pragma once
// A counter of the simulated machine: a start value that grows at a fixed
// rate with the machine's elapsed time.

#include <cmath>
#include <cstdint>

namespace pendra::platform::sim {

struct Counter {
  double start = 0;
  double perSecond = 0;

  // Whole units reached after `elapsed` seconds (never below zero).
  double at(double elapsed) const {
    const double v = std::floor(start + perSecond * elapsed);
    return v > 0 ? v : 0;
  }
  // The same, as a counter 32 bits wide that wraps around.
  std::uint32_t at32(double elapsed) const {
    return static_cast<std::uint32_t>(std::fmod(at(elapsed), 4294967296.0));
  }
};

// Rates a description may give: enough for any real machine, small enough
// that a counter stays exact in a double for centuries of elapsed time.
constexpr double kMaxRate = 1e12;

}  // namespace pendra::platform::sim
