// Batteries from /sys/class/power_supply as power sources, and the first
// one's current and voltage as the battery controller's properties.

#include <cmath>

#include "platform/linux/powersources.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

namespace ps = powersource;

// A file that cannot be read and an empty one both give an empty string, so callers test for
// emptiness and cannot tell the two apart.
std::string text(linuxfs::KernelFile& f) {
  const auto t = f.read();
  return t ? std::string(linuxfs::trimmed(*t)) : std::string();
}

// The nearest whole number; absent for a figure beyond 64 bits, which no
// battery gives but any bytes in its files can.
std::optional<std::int64_t> rounded(double v) {
  // Written as a negated comparison so that NaN is turned away too, since it compares false with
  // everything. The bound lies just under 2^63 (about 9.22e18), which keeps llround within its
  // range.
  if (!(std::fabs(v) < 9.2e18)) return std::nullopt;
  return std::llround(v);
}

// Absent when either figure is missing, the whole is not positive or the part is negative. The
// result is not capped: 45 of 50 gives 90, and 51 of 50 gives 102.
std::optional<std::int64_t> percent(std::optional<std::int64_t> part, std::optional<std::int64_t> whole) {
  if (!part || !whole || *whole <= 0 || *part < 0) return std::nullopt;
  return rounded(static_cast<double>(*part) * 100.0 / static_cast<double>(*whole));
}

}  // namespace

PowerSupplies scanPowerSupplies(const std::string& root) {
  PowerSupplies s;
  std::vector<PowerSupplies::Battery> ups;
  const std::string base = linuxfs::under(root, "sys/class/power_supply");
  for (const std::string& name : linuxfs::listDirectory(base)) {
    const std::string dir = base + "/" + name + "/";
    const auto typeText = linuxfs::readOnce(dir + "type");
    if (!typeText) continue;
    const std::string_view type = linuxfs::trimmed(*typeText);
    const auto scope = linuxfs::readOnce(dir + "scope");
    if (scope && linuxfs::trimmed(*scope) == "Device") continue;  // a peripheral's own battery
    // The prefix match also takes in the kernel's longer USB type names, such as USB_PD. These
    // supplies only contribute their online file and never become a power source.
    if (type == "Mains" || type.starts_with("USB")) {
      s.online.emplace_back(dir + "online");
      continue;
    }
    if (type != "Battery" && type != "UPS") continue;
    auto file = [&](const char* attr) { return linuxfs::KernelFile(dir + attr); };
    PowerSupplies::Battery b{type == "Battery" ? ps::kInternalBattery : ps::kUps,
                             dir,
                             file("status"),
                             file("capacity"),
                             file("energy_now"),
                             file("energy_full"),
                             file("energy_full_design"),
                             file("charge_now"),
                             file("charge_full"),
                             file("charge_full_design"),
                             file("cycle_count"),
                             file("health"),
                             file("current_now"),
                             file("voltage_now"),
                             file("power_now")};
    (type == "Battery" ? s.batteries : ups).push_back(std::move(b));
  }
  // UPSes are gathered apart and appended last, so the internal batteries come first whatever
  // order the directory lists them in. Source ids are positions in this list and follow the same
  // order.
  for (auto& u : ups) s.batteries.push_back(std::move(u));
  return s;
}

// Fields that are not read stay empty, and the two functions that take these readings rely on that
// to choose their formulas: the charge files are read only without a full energy figure, the power
// only without a current.
BatteryReadings readBattery(PowerSupplies::Battery& b) {
  BatteryReadings r;
  r.status = text(b.status);
  r.capacity = linuxfs::readSigned(b.capacity);
  r.energyNow = linuxfs::readSigned(b.energyNow);
  r.energyFull = linuxfs::readSigned(b.energyFull);
  r.energyFullDesign = linuxfs::readSigned(b.energyFullDesign);
  if (!r.energyFull) {  // a battery counts either energy or charge
    r.chargeNow = linuxfs::readSigned(b.chargeNow);
    r.chargeFull = linuxfs::readSigned(b.chargeFull);
    r.chargeFullDesign = linuxfs::readSigned(b.chargeFullDesign);
  }
  r.cycleCount = linuxfs::readSigned(b.cycleCount);
  r.health = toValidUtf8(text(b.health));
  r.currentNow = linuxfs::readSigned(b.currentNow);
  r.voltageNow = linuxfs::readSigned(b.voltageNow);
  if (!r.currentNow) r.powerNow = linuxfs::readSigned(b.powerNow);
  return r;
}

// One supply reading 1 is enough. A file that cannot be read counts as offline, and with no
// supplies at all the answer is false.
bool externalPower(PowerSupplies& supplies) {
  for (linuxfs::KernelFile& f : supplies.online)
    if (const auto t = f.read(); t && linuxfs::trimmed(*t) == "1") return true;
  return false;
}

Dict batteryDescription(const std::string& type, const BatteryReadings& r) {
  Dict d;
  d.set(ps::kType, type);
  auto charge = r.capacity;
  // Without the kernel's own percentage it is worked out from the pair the battery counts in:
  // 30,000,000 of 40,000,000 µWh gives 75. The test on energyFull matches the one in readBattery,
  // which leaves the charge fields empty when that figure exists.
  if (!charge) charge = r.energyFull ? percent(r.energyNow, r.energyFull) : percent(r.chargeNow, r.chargeFull);
  if (charge) d.set(ps::kCurrentCapacity, *charge);
  // What a full battery holds now against its design: 42,000,000 of 50,000,000 gives 84. A missing
  // or zero design figure leaves the key out.
  const auto health = r.energyFull ? percent(r.energyFull, r.energyFullDesign) : percent(r.chargeFull, r.chargeFullDesign);
  if (health) d.set(ps::kMaxCapacity, *health);
  d.set(ps::kIsCharging, r.status == "Charging");
  if (r.cycleCount && *r.cycleCount >= 0) d.set(ps::kCycleCount, *r.cycleCount);
  // "Unknown" is no verdict; the condition then follows from the capacity.
  if (!r.health.empty() && r.health != "Unknown") d.set(ps::kBatteryHealth, r.health);
  return d;
}

Dict batteryControllerProperties(const BatteryReadings& r, bool externalPowerOn) {
  Dict d;
  d.set(registry::kIsCharging, r.status == "Charging");
  d.set(registry::kExternalConnected, externalPowerOn);
  // Drivers disagree on the sign of the current; the status says which way it flows.
  std::optional<double> milliamps;
  if (r.currentNow) {
    // Only the magnitude is kept here; the sign is put on after rounding.
    milliamps = std::fabs(static_cast<double>(*r.currentNow)) / 1000.0;
  } else if (r.powerNow && r.voltageNow && *r.voltageNow > 0) {
    // Microwatts over microvolts are amperes, hence the factor 1000: 18,000,000 µW at 12,000,000
    // µV is 1.5 A, or 1500 mA. The voltage must be above zero for the division.
    milliamps = std::fabs(static_cast<double>(*r.powerNow)) / static_cast<double>(*r.voltageNow) * 1000.0;
  }
  // Only the status Discharging makes the figure negative, so 1500 mA becomes -1500; with any
  // other status, an empty one included, it stays positive.
  if (const auto ma = milliamps ? rounded(*milliamps) : std::nullopt)
    d.set(registry::kInstantAmperage, r.status == "Discharging" ? -*ma : *ma);
  // Needs no range check as the others do: a 64-bit figure divided by 1000 always fits. 11,850,000
  // µV gives 11850.
  if (r.voltageNow) d.set(registry::kVoltage, static_cast<std::int64_t>(std::llround(static_cast<double>(*r.voltageNow) / 1000.0)));
  // The charge left; a battery that counts energy instead gives it at the
  // voltage it has now.
  std::optional<double> milliampHours;
  if (r.chargeNow && *r.chargeNow >= 0) {
    milliampHours = static_cast<double>(*r.chargeNow) / 1000.0;
  } else if (r.energyNow && *r.energyNow >= 0 && r.voltageNow && *r.voltageNow > 0) {
    // Microwatt-hours over microvolts are ampere-hours: 36,000,000 µWh at 12,000,000 µV is 3 Ah,
    // or 3000 mAh. The figure shifts with the voltage even when the energy does not.
    milliampHours = static_cast<double>(*r.energyNow) / static_cast<double>(*r.voltageNow) * 1000.0;
  }
  if (const auto mah = milliampHours ? rounded(*milliampHours) : std::nullopt) d.set(registry::kRawCurrentCapacity, *mah);
  return d;
}

// Ids are list positions counted from one, which leaves zero free to mean no source. A machine
// without batteries gets an empty list, not an absent one.
std::optional<std::vector<PowerSourceId>> LinuxPowerSources::sources() {
  std::vector<PowerSourceId> ids(supplies_->batteries.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i + 1;
  return ids;
}

std::optional<Dict> LinuxPowerSources::description(PowerSourceId source) {
  // Zero has to be refused before one is subtracted for the index; the highest valid id equals the
  // number of batteries.
  if (source == 0 || source > supplies_->batteries.size()) return std::nullopt;
  PowerSupplies::Battery& b = supplies_->batteries[source - 1];
  return batteryDescription(b.type, readBattery(b));
}

}  // namespace pendra::platform::kernel
