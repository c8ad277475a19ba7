#pragma once
// The collector's output loop: sample, encode, write one line, flush, sleep.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pendra::collector {

using Sleep = std::function<void(std::uint32_t microseconds)>;

// JSON lines until `maxSamples` have been taken (0: without end) or the
// output fails; a snapshot that cannot be encoded is skipped without a
// trace. Returns the exit status: 0 when the samples ran out, 1 when the
// output failed.
int runStream(platform::Platform& p, std::int64_t intervalMs, std::FILE* out, const Sleep& sleep,
              std::uint64_t maxSamples = 0);

// The whole program after the platform is chosen: exit status. A stream
// stops after `maxSamples` samples when that is not 0.
int runCollector(const std::vector<std::string>& args, platform::Platform& p, std::FILE* out, std::FILE* err,
                 const Sleep& sleep, std::uint64_t maxSamples = 0);

}  // namespace pendra::collector
