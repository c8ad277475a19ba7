#pragma once
// The machine's power sources (internal battery, uninterruptible supply, ...)
// in the platform's order, each described by a dictionary of text keys.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/value.h"

namespace pendra::platform {

// Description keys and the values a reader relies on; a backend fills the
// ones it can and leaves the others out.
namespace powersource {
inline constexpr const char* kType = "Type";                        // text
inline constexpr const char* kInternalBattery = "InternalBattery";  // kType of a built-in battery
inline constexpr const char* kUps = "UPS";                          // kType of an uninterruptible supply
inline constexpr const char* kCurrentCapacity = "Current Capacity"; // integer, percent of full
inline constexpr const char* kMaxCapacity = "Max Capacity";         // integer, percent of design capacity
inline constexpr const char* kIsCharging = "Is Charging";           // truth value
inline constexpr const char* kCycleCount = "CycleCount";            // integer
inline constexpr const char* kBatteryHealth = "BatteryHealth";      // text, the platform's own verdict
}  // namespace powersource

using PowerSourceId = std::uint64_t;

class PowerSources {
 public:
  virtual ~PowerSources();
  // Every power source, most important first; absent when no list can be had.
  virtual std::optional<std::vector<PowerSourceId>> sources();
  // One source's description; absent when the source has none.
  virtual std::optional<Dict> description(PowerSourceId source);
};

}  // namespace pendra::platform
