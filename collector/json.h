#pragma once
// The snapshot line: compact JSON, absent optionals left out, shortest
// round-trip doubles, the solidus escaped, non-finite numbers refused.

#include <string>

#include "collector/records.h"

namespace pendra::collector {

class SnapshotEncoder {
 public:
  // The JSON text of one snapshot, without the line feed; false (and no
  // usable text) when any double is not finite. The buffer is reused.
  bool encode(const Snapshot& s, std::string& out);
};

}  // namespace pendra::collector
