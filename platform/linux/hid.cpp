// hwmon temperature sensors answered as the HID event system's services.

#include "platform/linux/parse.h"
#include "platform/linux/sources.h"

namespace pendra::platform::kernel {

bool LinuxHid::hasFunction(std::string_view name) {
  (void)name;
  return true;  // the kernel's sensor tree stands in for the whole client
}

std::optional<HidClient> LinuxHid::createClient() {
  if (hwmon_->temperatures.empty()) return std::nullopt;
  return HidClient{1};
}

std::optional<std::vector<std::optional<HidService>>> LinuxHid::copyServices(HidClient client) {
  if (client != 1) return std::nullopt;
  std::vector<std::optional<HidService>> services;
  services.reserve(hwmon_->temperatures.size());
  for (HwmonTemperature& t : hwmon_->temperatures) {
    HidService s{Value(t.product), std::nullopt};
    if (const auto text = t.input.read())
      if (const auto milli = linuxfs::parseI64(linuxfs::trimmed(*text))) s.temperature = static_cast<double>(*milli) / 1000.0;
    services.emplace_back(std::move(s));
  }
  return services;
}

}  // namespace pendra::platform::kernel
