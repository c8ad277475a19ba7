#pragma once
// The collector's output loop: sample, encode, write one line, flush, sleep.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "collector/json.h"
#include "collector/state.h"
#include "platform/platform.h"

namespace pendra::collector {

enum class Emitted { Line, Skipped, OutputFailed };

// One snapshot as one line on `out`. A snapshot that cannot be encoded is
// skipped without a trace; a failed write or flush is reported.
Emitted emit(platform::Platform& p, SampleState& state, SnapshotEncoder& enc, std::FILE* out);

using Sleep = std::function<void(std::uint32_t microseconds)>;

// Samples until `maxSamples` have been taken (0: without end) or the output
// fails. Returns the exit status: 0 when the samples ran out, 1 when the
// output failed.
int runStream(platform::Platform& p, std::int64_t intervalMs, std::FILE* out, const Sleep& sleep,
              std::uint64_t maxSamples = 0);

// The whole program after the platform is chosen: exit status. A stream
// stops after `maxSamples` samples when that is not 0.
int runCollector(const std::vector<std::string>& args, platform::Platform& p, std::FILE* out, std::FILE* err,
                 const Sleep& sleep, std::uint64_t maxSamples = 0);

}  // namespace pendra::collector
