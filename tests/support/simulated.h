#pragma once
// The machine a description describes, on a clock the test moves by hand.
// A description that does not load fails the test and leaves every source
// "not available", so the test goes on to report what it sees.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/machine.h"

namespace pendra::testing {

struct Simulated {
  std::shared_ptr<platform::ManualClock> clock;
  platform::Platform p;
};

inline platform::Platform loaded(platform::sim::LoadResult r, const std::shared_ptr<platform::ManualClock>& clock) {
  EXPECT_TRUE(r.platform.has_value()) << r.error;
  return r.platform ? std::move(*r.platform) : platform::unavailablePlatform(clock);
}

// The description's text, on the given clock.
inline platform::Platform simulated(const std::string& text, const std::shared_ptr<platform::ManualClock>& clock) {
  return loaded(platform::sim::loadMachineText(text, "test.json", clock), clock);
}

// The description's text, on a clock of its own starting at `start`.
inline Simulated simulated(const std::string& text, double start = 10.0) {
  auto clock = std::make_shared<platform::ManualClock>(start);
  return {clock, simulated(text, clock)};
}

// A description file, such as one of the example machines.
inline platform::Platform simulatedFile(const std::string& path, const std::shared_ptr<platform::ManualClock>& clock) {
  return loaded(platform::sim::loadMachineFile(path, clock), clock);
}

}  // namespace pendra::testing
