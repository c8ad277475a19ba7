// The hwmon tree: temperature and fan sensors by driver, found once.

#include <array>

#include "platform/linux/parse.h"
#include "platform/linux/sources.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

constexpr std::array<std::string_view, 7> kProcessorDrivers = {
    "coretemp", "k10temp", "k8temp", "zenpower", "cpu_thermal", "cpu-thermal", "x86_pkg_temp"};
constexpr std::array<std::string_view, 2> kStorageDrivers = {"nvme", "drivetemp"};

template <std::size_t N>
bool oneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  for (const std::string_view n : names)
    if (name == n) return true;
  return false;
}

std::string readName(const std::string& path) {
  const auto text = linuxfs::readOnce(path);
  return text ? toValidUtf8(linuxfs::trimmed(*text)) : std::string();
}

}  // namespace

std::string hwmonProduct(std::string_view driver, std::string_view label) {
  std::string name(driver);
  if (!label.empty()) name += " " + std::string(label);
  if (oneOf(driver, kProcessorDrivers)) return "CPU " + name;
  if (oneOf(driver, kStorageDrivers)) return "NAND " + name;
  if (driver.starts_with("BAT") || driver.starts_with("battery")) return "Battery " + name;
  return name;
}

Hwmon scanHwmon(const std::string& root) {
  Hwmon h;
  const std::string base = linuxfs::under(root, "sys/class/hwmon");
  for (const std::string& dev : linuxfs::listDirectory(base)) {
    const std::string dir = base + "/" + dev + "/";
    const std::string driver = readName(dir + "name");
    // Attribute numbers start at 1 for fans and at 1 (sometimes 0) for temperatures.
    for (int i = 0; i < 64; ++i) {
      const std::string temp = dir + "temp" + std::to_string(i) + "_";
      if (linuxfs::exists(temp + "input"))
        h.temperatures.push_back({hwmonProduct(driver, readName(temp + "label")), linuxfs::KernelFile(temp + "input")});
    }
    for (int i = 1; i < 32; ++i) {
      const std::string fan = dir + "fan" + std::to_string(i) + "_";
      if (!linuxfs::exists(fan + "input")) continue;
      HwmonFan f{linuxfs::KernelFile(fan + "input"), std::nullopt, std::nullopt};
      if (linuxfs::exists(fan + "min")) f.minimum.emplace(fan + "min");
      if (linuxfs::exists(fan + "max")) f.maximum.emplace(fan + "max");
      h.fans.push_back(std::move(f));
    }
  }
  return h;
}

}  // namespace pendra::platform::kernel
