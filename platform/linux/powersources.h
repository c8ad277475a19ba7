#pragma once
// Power sources on Linux, from /sys/class/power_supply.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernelfile.h"
#include "platform/registry.h"
#include "platform/powersources.h"
#include "platform/value.h"

namespace pendra::platform::kernel {

// /sys/class/power_supply: the machine's own batteries and UPSes (not a
// mouse's or keyboard's battery), and the external supplies that say
// whether the machine is plugged in. Found once; the readings move.
struct PowerSupplies {
  struct Battery {
    std::string type;  // powersource::kInternalBattery or kUps
    std::string dir;
    linuxfs::KernelFile status, capacity, energyNow, energyFull, energyFullDesign, chargeNow, chargeFull,
        chargeFullDesign, cycleCount, health, currentNow, voltageNow, powerNow;
  };
  std::vector<Battery> batteries;          // internal ones first
  std::vector<linuxfs::KernelFile> online;  // of the mains and USB supplies
};
PowerSupplies scanPowerSupplies(const std::string& root);

// Readings of one battery in the kernel's units (µWh, µAh, µA, µV, µW).
struct BatteryReadings {
  std::string status;  // "Charging", "Discharging", "Full", "Not charging", ...
  std::optional<std::int64_t> capacity, energyNow, energyFull, energyFullDesign, chargeNow, chargeFull,
      chargeFullDesign, cycleCount, currentNow, voltageNow, powerNow;
  std::string health;
};
// The power-source description the readings give: charge and health in
// percent, charging, cycles, the kernel's own health verdict where it has one.
Dict batteryDescription(const std::string& type, const BatteryReadings& r);
// The battery controller's properties: signed milliamperes (negative while
// discharging), millivolts, the milliampere-hours left, charging and
// external power.
Dict batteryControllerProperties(const BatteryReadings& r, bool externalPower);

class LinuxPowerSources final : public PowerSources {
 public:
  explicit LinuxPowerSources(std::shared_ptr<PowerSupplies> supplies) : supplies_(std::move(supplies)) {}
  std::optional<std::vector<PowerSourceId>> sources() override;
  std::optional<Dict> description(PowerSourceId source) override;

 private:
  std::shared_ptr<PowerSupplies> supplies_;
};

BatteryReadings readBattery(PowerSupplies::Battery& b);
bool externalPower(PowerSupplies& supplies);

}  // namespace pendra::platform::kernel
