#pragma once
// HID temperature services on Linux, from hwmon.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/hid.h"
#include "platform/linux/hwmon.h"

namespace pendra::platform::kernel {

// hwmon temperatures as the HID temperature services.
class LinuxHID final : public HIDEvents {
 public:
  explicit LinuxHID(std::shared_ptr<Hwmon> hwmon) : hwmon_(std::move(hwmon)) {}
  bool hasFunction(std::string_view name) override;
  std::optional<HIDClient> createClient() override;
  std::optional<std::vector<std::optional<HIDService>>> copyServices(HIDClient client) override;

 private:
  std::shared_ptr<Hwmon> hwmon_;
  // The daemon reads temperatures from its timer and its connections at
  // once, and each sensor file keeps its read buffer between reads.
  std::mutex reading_;
};

}  // namespace pendra::platform::kernel
