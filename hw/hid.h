#pragma once
// The HID temperature sensors: every plausible reading, and the hottest.

#include <optional>
#include <string>
#include <vector>

#include "platform/hid.h"

namespace pendra::hw {

// The window a HID reading must fall strictly inside to count: below it a
// power-gated cluster's placeholder, above it a broken sensor.
inline constexpr double kHidMinCelsius = 15;
inline constexpr double kHidMaxCelsius = 115;

struct HidTemperature {
  std::string name;  // the service's "Product" text as it comes; empty when it has none
  double celsius = 0;
  // Where the system names them: the chip, the sensor on it, its label, the
  // chip's driver's name for it.
  std::optional<std::string> chip{}, sensor{}, label{}, chipName{};
};

// Every service whose temperature is plausible, in enumeration order.
std::vector<HidTemperature> hidTemperatures(platform::HIDEvents& hid);

// Degrees Celsius, processor-class sensors preferred; absent when none answers.
std::optional<double> hidCelsius(platform::HIDEvents& hid);

}  // namespace pendra::hw
