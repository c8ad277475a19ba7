#pragma once
// One sample in any output format: what stream, textfile and HTTP modes
// share. Keeps the state that links one sample to the next.

#include <optional>
#include <string>
#include <string_view>

#include "collector/json.h"
#include "collector/metrics.h"
#include "collector/state.h"
#include "platform/platform.h"

namespace pendra::collector {

class Sampling {
 public:
  explicit Sampling(bool processEnergy) : processEnergy_(processEnergy) {}

  // The bytes of one sample in `f`: a JSON line with its line feed, or a
  // whole exposition. Absent when a JSON snapshot cannot be encoded. Valid
  // until the next call.
  std::optional<std::string_view> take(platform::Platform& p, Format f);

 private:
  bool processEnergy_;
  SampleState state_;
  SnapshotEncoder json_;
  MetricsEncoder metrics_;
  std::string line_;
};

// Replaces `path` with `text` at once: written to a new file in the same
// folder and renamed over it, so a reader sees the old file or the new one,
// never part of one. The file is readable by all (node_exporter runs as a
// user of its own) unless `mode` says otherwise. An error message naming
// the flag that named the path, or absent on success.
std::optional<std::string> replaceFile(const std::string& path, std::string_view text,
                                       std::string_view flag = "--textfile", unsigned mode = 0644);

}  // namespace pendra::collector
