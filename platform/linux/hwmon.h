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
  std::string chip;     // hwmonChip of its chip
  std::string sensor;   // the attributes' stem: "temp1"
  std::string label;    // its driver's label, as tempN_label gives it; may be empty
  std::string driver;   // the chip's driver, as its name file gives it
  linuxfs::KernelFile input;  // millidegrees Celsius
};
struct HwmonFan {
  std::string chip;    // hwmonChip of its chip
  std::string sensor;  // the attributes' stem: "fan1"
  std::string driver;  // the chip's driver, as its name file gives it
  linuxfs::KernelFile input;  // revolutions per minute
  std::optional<linuxfs::KernelFile> minimum, maximum;
  FanControl control;
  // Its chip by what stays when hwmon numbers change (hwmonChip, and the
  // driver's name): what its saved original is kept under.
  ChipIdentity owner;
};
struct Hwmon {
  std::vector<HwmonTemperature> temperatures;
  std::vector<HwmonFan> fans;
};
Hwmon scanHwmon(const std::string& root);

// The name of the chip behind a hwmon entry (`entry`, the folder under
// /sys/class/hwmon), stable across the renumbering of hwmonN from boot to
// boot: the last two parts of its device's path, "platform_coretemp_0" for
// /sys/devices/platform/coretemp.0; for an entry without a device, its
// driver's name; else the entry's own name. Lower case, every character
// other than a-z, 0-9, ':' and '_' made '_', no '_' at either end: the
// names node_exporter gives the same chips.
std::string hwmonChip(const std::string& entry);

// A name made fit for the chip labels by the rule above ("BAT0" reads
// "bat0"), as node_exporter makes the chips' names.
std::string cleanChipName(std::string_view name);

// The name a temperature sensor goes by: the processor's drivers say "CPU",
// storage says "NAND" and batteries "Battery", so that a reader that prefers
// processor sensors and passes over storage and battery ones finds them.
std::string hwmonProduct(std::string_view driver, std::string_view label);

}  // namespace pendra::platform::kernel
