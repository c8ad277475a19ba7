#pragma once
// What links one sample to the next. The entry point owns the one instance
// and hands it to every snapshot.

#include <cstdint>
#include <optional>
#include <vector>

namespace pendra::collector {

// A processor's previous ticks, summed as the CPU sampler compares them.
struct CoreSample {
  std::uint32_t total = 0;
  std::uint32_t idle = 0;
  std::uint32_t user = 0;
  std::uint32_t system = 0;
};

// Two cumulative byte counters and the wall-clock second they were read at.
struct CounterSample {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  double at = 0;
};

struct SampleState {
  std::vector<CoreSample> prevCore;
  std::optional<CounterSample> prevNet;
  std::optional<CounterSample> prevDisk;
};

}  // namespace pendra::collector
