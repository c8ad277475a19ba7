// The stable name of a hwmon chip: its device's path, as sysfs links it,
// whatever number the hwmon entry got at boot.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/hwmon.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::kernel {
namespace {

namespace fs = std::filesystem;

// The expected names keep the last two parts of the device path, in lower case and with dots
// turned to underscores while colons stay: pci0000:00/.../nvme/nvme0 gives nvme_nvme0. The name
// file counts only where there is no device link, and text with no letter or digit, such as "--",
// falls through to the entry's own hwmon7.
TEST(HwmonChip, NamedByItsDevicePathThenItsDriverThenItsEntry) {
  const struct {
    const char* device;  // where the entry's device link points, under sys/devices; null: no link
    const char* name;    // the entry's name file; null: none
    const char* chip;
  } cases[] = {
      {"platform/coretemp.0", "coretemp", "platform_coretemp_0"},
      {"pci0000:00/0000:00:18.3", "k10temp", "pci0000:00_0000:00:18_3"},
      {"pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme", "nvme_nvme0"},
      {"platform/applesmc.768", nullptr, "platform_applesmc_768"},
      {"LNXSYSTM:00/LNXSYBUS:00/PNP0C0A:00/power_supply/BAT0", "BAT0", "power_supply_bat0"},
      {nullptr, "acpitz", "acpitz"},
      {nullptr, "BAT0\n", "bat0"},
      {nullptr, "--", "hwmon7"},
      {nullptr, nullptr, "hwmon7"},
  };
  for (const auto& c : cases) {
    // A fresh root for each case, so no link or name file of an earlier case can decide a later
    // one.
    const testing::TempFolder root;
    const fs::path entry = fs::path(root.path()) / "sys/class/hwmon/hwmon7";
    fs::create_directories(entry);
    if (c.device != nullptr) {
      const fs::path device = fs::path(root.path()) / "sys/devices" / c.device;
      fs::create_directories(device);
      // The target is relative to the entry that holds the link, so it climbs three folders to
      // sys: ../../../devices/platform/coretemp.0.
      fs::create_directory_symlink(fs::relative(device, entry), entry / "device");
    }
    if (c.name != nullptr) std::ofstream(entry / "name") << c.name;
    EXPECT_EQ(hwmonChip(entry.string()), c.chip) << (c.device ? c.device : "") << " " << (c.name ? c.name : "");
  }
}

TEST(HwmonChip, SurvivesRenumbering) {
  // The same chip as hwmon2 on one boot and hwmon5 on the next.
  const testing::TempFolder root;
  const fs::path device = fs::path(root.path()) / "sys/devices/platform/nct6775.656";
  fs::create_directories(device);
  std::string names[2];
  int i = 0;
  for (const char* number : {"hwmon2", "hwmon5"}) {
    const fs::path entry = device / "hwmon" / number;
    fs::create_directories(entry);
    // From hwmon/hwmon2 two steps up is the chip's own folder, nct6775.656.
    fs::create_directory_symlink(fs::path("../.."), entry / "device");
    std::ofstream(entry / "name") << "nct6798\n";
    std::ofstream(entry / "temp1_input") << "40000\n";
    names[i++] = hwmonChip(entry.string());
    // This removes the link but not the device it points to, which the next number needs.
    fs::remove_all(entry);
  }
  // Equality alone would also hold if both fell back to the driver's nct6798; this shows the name
  // came from the device path.
  EXPECT_EQ(names[0], "platform_nct6775_656");
  EXPECT_EQ(names[0], names[1]);
}

TEST(HwmonChip, ScanGivesEachSensorItsChipAndStem) {
  const testing::TempFolder root;
  const fs::path device = fs::path(root.path()) / "sys/devices/platform/coretemp.0";
  const fs::path entry = fs::path(root.path()) / "sys/class/hwmon/hwmon3";
  fs::create_directories(device);
  fs::create_directories(entry);
  fs::create_directory_symlink(fs::relative(device, entry), entry / "device");
  std::ofstream(entry / "name") << "coretemp\n";
  std::ofstream(entry / "temp2_input") << "41000\n";
  std::ofstream(entry / "fan1_input") << "900\n";
  const Hwmon h = scanHwmon(root.path());
  // Stops here on an empty list, before the first element is read.
  ASSERT_EQ(h.temperatures.size(), 1u);
  EXPECT_EQ(h.temperatures[0].chip, "platform_coretemp_0");
  // The stem keeps the file's number, 2, though this is the only temperature.
  EXPECT_EQ(h.temperatures[0].sensor, "temp2");
  ASSERT_EQ(h.fans.size(), 1u);
  EXPECT_EQ(h.fans[0].chip, "platform_coretemp_0");
  EXPECT_EQ(h.fans[0].sensor, "fan1");
}

}  // namespace
}  // namespace pendra::platform::kernel
