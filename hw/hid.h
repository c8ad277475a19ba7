#pragma once
// The hottest plausible HID temperature sensor.

#include <optional>

#include "platform/hid.h"

namespace pendra::hw {

// Degrees Celsius, processor-class sensors preferred; absent when none answers.
std::optional<double> hidCelsius(platform::HIDEvents& hid);

}  // namespace pendra::hw
