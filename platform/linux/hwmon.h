#pragma once
// The hwmon sensors of the machine, as the HID and SMC sources read them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/fancontrol.h"
#include "platform/linux/kernelfile.h"

namespace pendra::platform::kernel {

// The hwmon sensors of the machine, found once: drivers register them at
// boot, and only their readings move.
struct HwmonTemperature {
  std::string product;  // a name that says what the sensor measures
  linuxfs::KernelFile input;  // millidegrees Celsius
};
struct HwmonFan {
  linuxfs::KernelFile input;  // revolutions per minute
  std::optional<linuxfs::KernelFile> minimum, maximum;
  FanControl control;
  // The chip it is on, by a name that stays when hwmon numbers change.
  ChipIdentity chip;
};
struct Hwmon {
  std::vector<HwmonTemperature> temperatures;
  std::vector<HwmonFan> fans;
};
Hwmon scanHwmon(const std::string& root);

// The chip behind the hwmon entry `entry` (a path under `root`, without a
// final "/"): the device it belongs to, resolved to its place under
// /sys/devices and given without `root`, which a module reload keeps while
// it may hand the chip another hwmon number; the entry itself, resolved,
// where it names no device. Empty when it cannot be resolved.
std::string stableChipPath(const std::string& root, const std::string& entry);

// The name a temperature sensor goes by: the processor's drivers say "CPU",
// storage says "NAND" and batteries "Battery", so that a reader that prefers
// processor sensors and passes over storage and battery ones finds them.
std::string hwmonProduct(std::string_view driver, std::string_view label);

}  // namespace pendra::platform::kernel
