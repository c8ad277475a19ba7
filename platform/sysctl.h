#pragma once
// Named system values: the raw bytes stored under a name.

#include <optional>
#include <string_view>

#include "platform/value.h"

namespace pendra::platform {

class Sysctl {
 public:
  virtual ~Sysctl() = default;
  // The value's bytes (their count is the value's size); absent when the name
  // does not exist or cannot be read.
  virtual std::optional<Bytes> read(std::string_view name) { (void)name; return std::nullopt; }
};

}  // namespace pendra::platform
