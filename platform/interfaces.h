#pragma once
// The interface list with link-level byte counters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pendra::platform {

// Link-level statistics; the counters are 32 bits wide and wrap.
struct LinkCounters {
  std::uint32_t rxBytes = 0;
  std::uint32_t txBytes = 0;
};

// One entry of the list; only an interface's link-level entry carries counters.
struct InterfaceEntry {
  std::string name;
  std::optional<LinkCounters> link;
};

class Interfaces {
 public:
  virtual ~Interfaces() = default;
  // Absent when the list cannot be had.
  virtual std::optional<std::vector<InterfaceEntry>> list() { return std::nullopt; }
};

}  // namespace pendra::platform
