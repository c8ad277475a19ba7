#pragma once
// The I/O Registry: services matched by class, their properties and children.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace pendra::platform {

using EntryId = std::uint64_t;

class Registry {
 public:
  virtual ~Registry() = default;
  // Every service of the class (or a subclass); absent when the lookup fails.
  virtual std::optional<std::vector<EntryId>> matchingServices(std::string_view className) {
    (void)className;
    return std::nullopt;
  }
  // All properties of an entry; absent when they cannot be read.
  virtual std::optional<Dict> properties(EntryId entry) { (void)entry; return std::nullopt; }
  // One property; absent when the entry has no such property.
  virtual std::optional<Value> property(EntryId entry, std::string_view key) {
    (void)entry; (void)key;
    return std::nullopt;
  }
  // Children in a plane; absent when no iterator can be had.
  virtual std::optional<std::vector<EntryId>> children(EntryId entry, std::string_view plane) {
    (void)entry; (void)plane;
    return std::nullopt;
  }
};

}  // namespace pendra::platform
