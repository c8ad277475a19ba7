#pragma once
// The one sampling path that the stream, the textfile and the HTTP server
// share: a reading of the machine (the snapshot and, for the metrics, the
// counters' totals beside it), then its bytes in the output format. The
// state that links one snapshot to the next lives here.

#include <optional>
#include <string>
#include <string_view>

#include "collector/energy.h"
#include "collector/json.h"
#include "collector/metrics.h"
#include "collector/state.h"
#include "platform/platform.h"

namespace pendra::collector {

struct Reading {
  Snapshot snapshot;
  Totals totals;  // empty unless asked for
};

class Sampling {
 public:
  // `once`: this is the only reading taken (no rate can come of it).
  explicit Sampling(bool processEnergy, bool once = false) : processEnergy_(processEnergy) { state_.once = once; }

  // One reading, compared with the previous one for the snapshot's rates.
  // The totals are read only with `withTotals` (a JSON line has no use for
  // them).
  Reading take(platform::Platform& p, bool withTotals);

 private:
  bool processEnergy_;
  SampleState state_;
  EnergyModelState energy_;
};

// A reading's bytes in an output format, each encoder made once.
class ReadingEncoder {
 public:
  explicit ReadingEncoder(Names names = Names::Pendra) : metrics_(names) {}
  // A JSON line with its line feed, or a whole exposition; absent when a
  // JSON snapshot cannot be encoded. Valid until the next call.
  std::optional<std::string_view> encode(const Reading& r, Format f);

 private:
  SnapshotEncoder json_;
  MetricsEncoder metrics_;
  std::string line_;
};

// Replaces `path` with `text` at once: written to a new file in the same
// folder and renamed over it, so a reader sees the old file or the new one,
// never part of one. The file is readable by all (node_exporter runs as a
// user of its own) unless `mode` says otherwise. The temporary file is
// removed when the collector is ended by a signal it handles (see
// `removeOnSignals`). An error message naming the flag that named the path,
// or absent on success.
std::optional<std::string> replaceFile(const std::string& path, std::string_view text,
                                       std::string_view flag = "--textfile", unsigned mode = 0644);

// Removes what a run stopped mid-write left of `path`'s temporary files
// (those `replaceFile` names), and has SIGTERM, SIGINT, SIGHUP and SIGQUIT
// remove the one being written before they end the process as they would.
void removeOnSignals(const std::string& path);

}  // namespace pendra::collector
