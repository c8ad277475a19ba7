#pragma once
// The HID event-system client: functions found by name at run time and the
// temperature sensors they reach.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace pendra::platform {

// The client functions a reader looks up by name, in the order it looks
// them up; a system that lacks any of them has no usable client.
inline constexpr std::array<const char*, 6> kHidFunctions = {
    "IOHIDEventSystemClientCreate", "IOHIDEventSystemClientSetMatching", "IOHIDEventSystemClientCopyServices",
    "IOHIDServiceClientCopyEvent",  "IOHIDEventGetFloatValue",           "IOHIDServiceClientCopyProperty",
};

// The matching dictionary that picks the temperature sensors: the keys and
// the vendor page's temperature usage.
namespace hidmatch {
inline constexpr const char* kPrimaryUsagePage = "PrimaryUsagePage";
inline constexpr const char* kPrimaryUsage = "PrimaryUsage";
inline constexpr std::int64_t kVendorUsagePage = 0xFF00;
inline constexpr std::int64_t kTemperatureUsage = 5;
}  // namespace hidmatch

// One service of the client's service list.
struct HIDService {
  std::optional<Value> product;     // the "Product" property, any kind
  std::optional<double> temperature; // the temperature event's level; absent: no event
  // Where the system names them (not the HID event system): the sensor's
  // chip by a name that stays the same from boot to boot, the sensor's name
  // on that chip, the label its driver gives it, and the chip's name as its
  // driver gives it, in the chip's label form ("coretemp").
  std::optional<std::string> chip{}, sensor{}, label{}, chipName{};
};

// An event-system client; whoever creates one releases it.
using HIDClient = std::uint64_t;

class HIDEvents {
 public:
  virtual ~HIDEvents();
  // Whether a function of the client is found under this name.
  virtual bool hasFunction(std::string_view name);
  // A client on the default allocator; absent when the system gives none.
  virtual std::optional<HIDClient> createClient();
  virtual void setMatching(HIDClient client, const Dict& matching);
  // The services matching the client's dictionary; absent when no array
  // comes back. A null entry of the array is an absent element.
  virtual std::optional<std::vector<std::optional<HIDService>>> copyServices(HIDClient client);
  virtual void releaseClient(HIDClient client);
};

}  // namespace pendra::platform
