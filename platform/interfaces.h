#pragma once
// The interface list with link-level byte counters.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pendra::platform {

// Link-level statistics; the counters are 32 bits wide and wrap. A platform
// that keeps 64-bit counters hands them over as well, and the 32-bit ones are
// then their low halves.
struct LinkCounters {
  std::uint32_t rxBytes = 0;
  std::uint32_t txBytes = 0;
  std::optional<std::uint64_t> rxBytes64;
  std::optional<std::uint64_t> txBytes64;
};

// One entry of the list; only an interface's link-level entry carries counters.
struct InterfaceEntry {
  std::string name;
  std::optional<LinkCounters> link;
  // One interface for as long as it exists, never reused, where the platform
  // can tell one interface from another under the same name (one replaced
  // or moved in); absent where its name is all there is.
  std::optional<std::uint64_t> instance = std::nullopt;
};

class Interfaces {
 public:
  virtual ~Interfaces();
  // Absent when the list cannot be had.
  virtual std::optional<std::vector<InterfaceEntry>> list();
};

}  // namespace pendra::platform
