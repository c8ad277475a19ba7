// hwmon temperature sensors answered as the HID event system's services.

#include "platform/linux/hid.h"

namespace pendra::platform::kernel {

bool LinuxHID::hasFunction(std::string_view name) {
  (void)name;
  return true;  // the kernel's sensor tree stands in for the whole client
}

std::optional<HIDClient> LinuxHID::createClient() {
  if (hwmon_->temperatures.empty()) return std::nullopt;
  return HIDClient{1};
}

std::optional<std::vector<std::optional<HIDService>>> LinuxHID::copyServices(HIDClient client) {
  if (client != 1) return std::nullopt;
  const std::lock_guard lock(reading_);
  std::vector<std::optional<HIDService>> services;
  services.reserve(hwmon_->temperatures.size());
  for (HwmonTemperature& t : hwmon_->temperatures) {
    HIDService s{Value(t.product), std::nullopt, t.chip, t.sensor, t.label, cleanChipName(t.driver)};
    if (const auto milli = linuxfs::readSigned(t.input)) s.temperature = static_cast<double>(*milli) / 1000.0;
    services.emplace_back(std::move(s));
  }
  return services;
}

}  // namespace pendra::platform::kernel
