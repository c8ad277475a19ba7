#pragma once
// Assembly of one snapshot and the host identity.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collector/records.h"
#include "collector/state.h"
#include "platform/platform.h"

namespace pendra::collector {

Snapshot snapshot(platform::Platform& p, SampleState& state);

// Marketing name of a model identifier; the identifier itself when no rule matches.
std::string prettyModel(std::string_view modelId);

// Apple-silicon processor: the arm64 flag, else a "Mac" model identifier,
// except when the processor brand names an Intel processor.
bool appleSilicon(std::int64_t arm64Flag, std::string_view modelId, std::string_view brand);

// Serious (2) or critical (3) thermal state.
bool thermal(int thermalState);

struct Rates {
  double first = 0;
  double second = 0;
};

// Per-second rates of the sources' two counters against the previous
// reading, which is then replaced: the sum over every counter that this
// reading and the previous one both hold for the same source. Zero on the
// first reading, for gaps of 0.2 s or less, and for a counter that went down.
Rates counterRates(std::optional<CounterReference>& prev, const std::vector<SourceCounters>& sources, double now);

}  // namespace pendra::collector
