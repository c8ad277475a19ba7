#pragma once
// The internal battery's description for the collector: the power source's
// own dictionary, with health and cycle count from the battery controller's
// registry entry. The power-source dictionary gives its "Max Capacity" as a
// percentage of the full charge (nearly always 100) and no cycle count; the
// controller knows the full-charge and design capacities in mAh.

#include <optional>

#include "platform/value.h"

namespace pendra::platform::darwin {

// Controller properties read (newer systems nest the raw figures in the
// "BatteryData" dictionary; the top level wins where both have one).
// (The controller's class is registry::kSmartBattery.)
namespace smartbattery {
inline constexpr const char* kRawMaxCapacity = "AppleRawMaxCapacity";  // mAh
inline constexpr const char* kMaxCapacity = "MaxCapacity";  // mAh on older systems, percent on newer
inline constexpr const char* kDesignCapacity = "DesignCapacity";  // mAh
inline constexpr const char* kCycleCount = "CycleCount";
inline constexpr const char* kBatteryData = "BatteryData";
}  // namespace smartbattery

// `source` as the power sources describe it; `controller` the registry
// entry's properties, absent when there is none. "Max Capacity" of the
// result is the full-charge capacity in percent of the design capacity,
// left out when the controller gives no such figure; "CycleCount" is the
// controller's.
Dict batteryDescription(const Dict& source, const std::optional<Dict>& controller);

}  // namespace pendra::platform::darwin
