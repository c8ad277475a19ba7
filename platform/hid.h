#pragma once
// The HID event-system client: functions found by name at run time and the
// temperature sensors they reach.

#include <optional>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace pendra::platform {

// One service of the client's service list.
struct HidService {
  std::optional<Value> product;     // the "Product" property, any kind
  std::optional<double> temperature; // the temperature event's level; absent: no event
};

class HidEvents {
 public:
  virtual ~HidEvents() = default;
  // Whether a function of the client is found under this name.
  virtual bool hasFunction(std::string_view name) { (void)name; return false; }
  // Services matching the dictionary; absent when no array comes back.
  // A null entry of the array is an absent element.
  virtual std::optional<std::vector<std::optional<HidService>>> copyServices(const Dict& matching) {
    (void)matching;
    return std::nullopt;
  }
};

}  // namespace pendra::platform
