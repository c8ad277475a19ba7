#pragma once
// What links one sample to the next. The entry point owns the one instance
// and hands it to every snapshot.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pendra::collector {

// A processor's previous ticks, summed as the CPU sampler compares them.
struct CoreSample {
  std::uint32_t total = 0;
  std::uint32_t idle = 0;
  std::uint32_t user = 0;
  std::uint32_t system = 0;
};

// Two cumulative byte counters of one source: an interface by its instance
// (by its name where the platform has none), a disk by its registry entry. A counter the source did not give is absent.
struct SourceCounters {
  std::string id;
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> second;
};

// The last reading of every source that could be read, by id, and the
// wall-clock second it was taken at. A rate is only ever measured between
// two readings of the same counter of the same source, so a source that
// failed or went missing has no reference, and one that appears is counted
// from its second reading.
struct CounterReference {
  std::map<std::string, std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> sources;
  double at = 0;
};

struct SampleState {
  // No reading follows this one (a one-shot): a counter that only ever
  // feeds a rate has nothing to be compared with, and is not read.
  bool once = false;
  std::vector<CoreSample> prevCore;
  std::optional<CounterReference> prevNet;
  std::optional<CounterReference> prevDisk;
};

}  // namespace pendra::collector
