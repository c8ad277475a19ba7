#pragma once
// The machine a description describes, on a clock the test moves by hand.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/machine.h"

namespace pendra::testing {

struct Simulated {
  std::shared_ptr<platform::ManualClock> clock;
  platform::Platform p;
};

// A refused description fails the test and leaves every source unavailable.
inline Simulated simulated(const std::string& text, double start = 10.0) {
  auto clock = std::make_shared<platform::ManualClock>(start);
  auto loaded = platform::sim::loadMachineText(text, "test.json", clock);
  EXPECT_TRUE(loaded.platform.has_value()) << loaded.error;
  return {clock, loaded.platform ? std::move(*loaded.platform) : platform::unavailablePlatform(clock)};
}

}  // namespace pendra::testing
