#pragma once
// The snapshot line: compact JSON, absent optionals left out, shortest
// round-trip doubles, the solidus escaped, non-finite numbers refused.

#include <optional>
#include <string>
#include <string_view>

#include "collector/records.h"

namespace pendra::collector {

class SnapshotEncoder {
 public:
  // The JSON text of one snapshot, without the line feed, valid until the
  // next call; absent when any double is not finite.
  std::optional<std::string_view> encode(const Snapshot& s);

 private:
  std::string buffer_;  // reused by every call
};

}  // namespace pendra::collector
