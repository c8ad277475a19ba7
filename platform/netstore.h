#pragma once
// The network configuration store: values by key.

#include <optional>
#include <string_view>

#include "platform/value.h"

namespace pendra::platform {

class NetworkStore {
 public:
  virtual ~NetworkStore() = default;
  // Whether a session with the store can be opened under the client name.
  virtual bool open(std::string_view clientName) { (void)clientName; return false; }
  // The value under a key; absent when there is none.
  virtual std::optional<Value> copyValue(std::string_view key) { (void)key; return std::nullopt; }
};

}  // namespace pendra::platform
