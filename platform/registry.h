#pragma once
// The I/O Registry: services matched by class, their properties and children.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace pendra::platform {

// Service classes, property keys and planes a reader relies on; a backend
// serves the ones it can.
namespace registry {
// Block storage: its "Statistics" dictionary counts bytes read and written.
inline constexpr const char* kBlockStorageDriver = "IOBlockStorageDriver";
inline constexpr const char* kStatistics = "Statistics";
inline constexpr const char* kBytesRead = "Bytes (Read)";
inline constexpr const char* kBytesWritten = "Bytes (Write)";
// The battery controller: signed milliamperes and millivolts, truth values.
inline constexpr const char* kSmartBattery = "AppleSmartBattery";
inline constexpr const char* kIsCharging = "IsCharging";
inline constexpr const char* kExternalConnected = "ExternalConnected";
inline constexpr const char* kInstantAmperage = "InstantAmperage";
inline constexpr const char* kAmperage = "Amperage";  // where there is no instant reading
inline constexpr const char* kVoltage = "Voltage";
inline constexpr const char* kRawCurrentCapacity = "AppleRawCurrentCapacity";  // mAh left
// Graphics: the accelerator classes, newest first, their core count and
// their statistics; the plane their children hang in.
inline constexpr std::array<const char*, 3> kGpuClasses = {"IOGPU", "AGXAccelerator", "IOAccelerator"};
inline constexpr const char* kGpuCoreCount = "gpu-core-count";
inline constexpr const char* kPerformanceStatistics = "PerformanceStatistics";
inline constexpr const char* kServicePlane = "IOService";
}  // namespace registry

using EntryId = std::uint64_t;

class Registry {
 public:
  virtual ~Registry();
  // Every service of the class (or a subclass); absent when the lookup fails.
  virtual std::optional<std::vector<EntryId>> matchingServices(std::string_view className);
  // All properties of an entry; absent when they cannot be read.
  virtual std::optional<Dict> properties(EntryId entry);
  // One property; absent when the entry has no such property.
  virtual std::optional<Value> property(EntryId entry, std::string_view key);
  // Children in a plane; absent when no iterator can be had.
  virtual std::optional<std::vector<EntryId>> children(EntryId entry, std::string_view plane);
};

}  // namespace pendra::platform
