// The hwmon tree: temperature and fan sensors by driver, found once.

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "platform/linux/fancontrol.h"
#include "platform/linux/parse.h"
#include "platform/linux/hwmon.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

// Walks the hwmon class folder and turns each chip's temperature and fan attributes into records
// that hold a KernelFile for later readings. scanHwmon drives the work: for each entry it gets a
// chip name from hwmonChip, settles which folder holds the attributes, reads the driver's name
// there, and only then collects and sorts the sensors by number. The functions share no state
// between calls, and a failed read becomes empty text or a fallback name instead of an error.
constexpr std::array<std::string_view, 7> kProcessorDrivers = {
    "coretemp", "k10temp", "k8temp", "zenpower", "cpu_thermal", "cpu-thermal", "x86_pkg_temp"};
constexpr std::array<std::string_view, 2> kStorageDrivers = {"nvme", "drivetemp"};

template <std::size_t N>
bool oneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  // Whole names are compared, case included, so "cpu_thermal" and "cpu-thermal" each need their
  // own entry.
  for (const std::string_view n : names)
    if (name == n) return true;
  return false;
}

// A missing file and a blank one both come back empty, so a sensor without a label file simply has
// no label.
std::string readName(const std::string& path) {
  const auto text = linuxfs::readOnce(path);
  return text ? toValidUtf8(linuxfs::trimmed(*text)) : std::string();
}

}  // namespace

std::string cleanChipName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const char l = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    out += (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == ':' || l == '_' ? l : '_';
  }
  // A name with nothing but '_' left becomes empty, which hwmonChip takes as the sign to try its
  // next source.
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

namespace {

// The path with every link resolved; absent when a part is missing. Only
// names are read: nothing is opened.
std::optional<std::string> resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result itself, so it has to be freed once copied.
  char* r = ::realpath(path.c_str(), nullptr);
  if (r == nullptr) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

std::string lastPart(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

std::string hwmonChip(const std::string& entry) {
  if (const auto device = resolved(entry + "/device")) {
    const std::size_t slash = device->rfind('/');
    const std::string name = cleanChipName(lastPart(*device));
    // A device at /sys/devices/pci0000:00/0000:00:18.3 gives "pci0000:00_0000:00:18_3": the colons
    // stay and the dot is replaced.
    const std::string bus = slash == std::string::npos ? std::string() : cleanChipName(lastPart(device->substr(0, slash)));
    if (!bus.empty() && !name.empty()) return bus + "_" + name;
    if (!name.empty()) return name;
  }
  if (const auto text = linuxfs::readOnce(entry + "/name")) {
    if (std::string name = cleanChipName(linuxfs::trimmed(*text)); !name.empty()) return name;
  }
  return cleanChipName(lastPart(resolved(entry).value_or(entry)));
}

std::string hwmonProduct(std::string_view driver, std::string_view label) {
  std::string name(driver);
  if (!label.empty()) name += " " + std::string(label);
  if (oneOf(driver, kProcessorDrivers)) return "CPU " + name;
  if (oneOf(driver, kStorageDrivers)) return "NAND " + name;
  // Matched by prefix because battery names carry a number, as in "BAT0".
  if (driver.starts_with("BAT") || driver.starts_with("battery")) return "Battery " + name;
  return name;
}

Hwmon scanHwmon(const std::string& root) {
  Hwmon h;
  const std::string base = linuxfs::under(root, "sys/class/hwmon");
  for (const std::string& dev : linuxfs::listDirectory(base)) {
    // Drivers that register the old way (applesmc) keep their attributes,
    // name included, on the device behind the hwmon entry.
    const std::string chip = hwmonChip(base + "/" + dev);
    std::string dir = base + "/" + dev + "/";
    if (!linuxfs::exists(dir + "name") && linuxfs::exists(dir + "device/name")) dir += "device/";
    const std::string driver = readName(dir + "name");
    const std::vector<std::string> names = linuxfs::listDirectory(dir);
    // Sensors are the attributes named tempN_input and fanN_input, in the
    // order of N (a listing sorts fan10 before fan2).
    std::vector<std::pair<std::uint64_t, std::string>> temps, fans;
    for (const std::string& attr : names) {
      const std::string_view a(attr);
      if (!a.ends_with("_input")) continue;
      const std::string_view kind = a.starts_with("temp") ? "temp" : a.starts_with("fan") ? "fan" : "";
      if (kind.empty()) continue;
      // The 6 is the length of "_input": "temp12_input" has 12 characters, less 4 and 6 leaves the
      // 2 of "12". The count cannot wrap, since the prefix and the suffix never overlap.
      const auto n = linuxfs::parseU64(a.substr(kind.size(), a.size() - kind.size() - 6));
      if (!n) continue;
      (kind == "temp" ? temps : fans).emplace_back(*n, attr.substr(0, attr.size() - 5));  // "temp1_"
    }
    std::sort(temps.begin(), temps.end());
    std::sort(fans.begin(), fans.end());
    for (const auto& [n, stem] : temps)
    {
      const std::string label = readName(dir + stem + "label");
      // The stem keeps its '_' ("temp1_") so that file names can be appended to it; the record
      // drops it.
      h.temperatures.push_back({hwmonProduct(driver, label), chip, stem.substr(0, stem.size() - 1), label, driver,
                                linuxfs::KernelFile(dir + stem + "input")});
    }
    for (const auto& [n, stem] : fans) {
      // Making a KernelFile opens nothing; the file is opened at its first read.
      HwmonFan f{chip, stem.substr(0, stem.size() - 1), driver, linuxfs::KernelFile(dir + stem + "input"), std::nullopt,
                 std::nullopt, findFanControl(dir, n, names), ChipIdentity{chip, driver}};
      if (linuxfs::exists(dir + stem + "min")) f.minimum.emplace(dir + stem + "min");
      if (linuxfs::exists(dir + stem + "max")) f.maximum.emplace(dir + stem + "max");
      // thinkpad_acpi's one watchdog covers the fans it drives.
      f.control.watchdog = driver == "thinkpad" && f.control.form != FanControlForm::None;
      // The fan must be moved, since a KernelFile cannot be copied.
      h.fans.push_back(std::move(f));
    }
  }
  return h;
}

}  // namespace pendra::platform::kernel
