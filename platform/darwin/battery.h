#pragma once
// The internal battery's description for the collector: the power source's
// own dictionary, with health and cycle count from the battery controller's
// registry entry. The power-source dictionary gives its "Max Capacity" as a
// percentage of the full charge (nearly always 100) and no cycle count; the
// controller knows the full-charge and design capacities in mAh.

#include <cstdint>
#include <optional>

#include "platform/value.h"

namespace pendra::platform::darwin {

// Controller properties read. The layouts seen, from public reports of
// each generation (a Mac confirms them with the self-check):
//   1. older systems: "AppleRawMaxCapacity" (or "MaxCapacity" in mAh) and
//      "DesignCapacity" at the top level;
//   2. current systems: the mAh figures only inside "BatteryData", as
//      "FullChargeCapacity" or "NominalChargeCapacity" against its
//      "DesignCapacity" (the top level's where it has none), while the top
//      level's "MaxCapacity" is a percentage, usually 100;
//   3. a percentage only: the top level's "MaxCapacity" of 100 or less and
//      no mAh figure anywhere;
//   4. nothing.
// (The controller's class is registry::kSmartBattery.)
namespace smartbattery {
inline constexpr const char* kRawMaxCapacity = "AppleRawMaxCapacity";  // mAh
inline constexpr const char* kMaxCapacity = "MaxCapacity";  // mAh on older systems, percent on newer
inline constexpr const char* kDesignCapacity = "DesignCapacity";  // mAh
inline constexpr const char* kCycleCount = "CycleCount";
inline constexpr const char* kBatteryData = "BatteryData";
inline constexpr const char* kFullChargeCapacity = "FullChargeCapacity";        // mAh, in kBatteryData
inline constexpr const char* kNominalChargeCapacity = "NominalChargeCapacity";  // mAh, in kBatteryData
}  // namespace smartbattery

// The battery's health in percent of its design capacity, from the first
// of the layouts above that the controller's properties have; absent for
// the fourth.
std::optional<std::int64_t> batteryHealth(const Dict& controller);

// `source` as the power sources describe it; `controller` the registry
// entry's properties, absent when there is none. "Max Capacity" of the
// result is batteryHealth, left out when there is none (the source's own
// is a percentage of the full charge, not health); "CycleCount" is the
// controller's.
Dict batteryDescription(const Dict& source, const std::optional<Dict>& controller);

}  // namespace pendra::platform::darwin
