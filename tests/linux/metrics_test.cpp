// Interface and sensor names as a kernel hands them over, through the Linux
// backend and the exposition, read back by Prometheus's own parser.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "collector/energy.h"
#include "collector/metrics.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/native.h"
#include "platform/text.h"
#include "tests/support/exposition.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::kernel {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Bytes a name may hold in /proc/net/dev and sysfs (no blank, colon or bar) and in an
// hwmon label (anything but what trimming removes at the ends).
const std::string kInterfaces[] = {"say\"hi\"", "back\\slash", "end\\", "bad\xff\xfe", "cut\xe2\x82", "\xc3\xbc-ok"};
const std::string kLabels[] = {"Core \"0\"", "path\\to", "two\nlines", "bad \xff byte", "{x=\"1\"}"};

TEST(LinuxMetrics, KernelNamesReadBackExactly) {
  const auto python = pendra::testing::pythonWithParser();
  if (!python) GTEST_SKIP() << "python3-prometheus-client is not installed";
  pendra::testing::TempFolder folder;
  const fs::path root = folder.path();
  // Only an interface with a device counts its own traffic; the kernel's
  // index keeps them in this order.
  for (std::size_t i = 0; i < std::size(kInterfaces); ++i) {
    const fs::path dir = root / "sys/class/net" / kInterfaces[i];
    fs::create_directories(dir / "device");
    write(dir / "ifindex", std::to_string(i + 2) + "\n");
    write(dir / "statistics/rx_bytes", std::to_string(1000 + i) + "\n");
    write(dir / "statistics/tx_bytes", std::to_string(2000 + i) + "\n");
  }
  const fs::path hwmon = root / "sys/class/hwmon/hwmon0";
  write(hwmon / "name", "coretemp\n");
  for (std::size_t i = 0; i < std::size(kLabels); ++i) {
    write(hwmon / ("temp" + std::to_string(i + 1) + "_input"), std::to_string(40000 + 1000 * i) + "\n");
    write(hwmon / ("temp" + std::to_string(i + 1) + "_label"), kLabels[i] + "\n");
  }

  Platform p = linuxPlatform(root.string(), std::make_shared<ManualClock>(),
                             [](const std::string&) { return std::optional<std::string>(); });
  const collector::Totals t = collector::totalsSample(p, false);
  ASSERT_EQ(t.interfaces.size(), std::size(kInterfaces));
  ASSERT_EQ(t.sensors.size(), std::size(kLabels));
  collector::MetricsEncoder enc;
  for (const collector::Format f : {collector::Format::Prometheus, collector::Format::OpenMetrics}) {
    const auto samples = pendra::testing::parsedExposition(*python, enc.encode(collector::Snapshot{}, t, f),
                                                           f == collector::Format::OpenMetrics, root);
    std::size_t interface = 0, sensor = 0;
    for (const auto& s : samples) {
      if (s["name"] == "pendra_network_transmit_bytes_total") {
        ASSERT_LT(interface, std::size(kInterfaces));
        EXPECT_EQ(s["labels"]["interface"], toValidUtf8(kInterfaces[interface]));
        EXPECT_EQ(s["value"], 2000 + interface);
        ++interface;
      }
      if (s["name"] == "pendra_sensor_temperature_celsius") {
        ASSERT_LT(sensor, std::size(kLabels));
        // node_exporter's chip and sensor labels, and the name as a driver gave it.
        EXPECT_EQ(s["labels"]["chip"], "coretemp");
        EXPECT_EQ(s["labels"]["sensor"], "temp" + std::to_string(sensor + 1));
        EXPECT_EQ(s["labels"]["name"], hwmonProduct("coretemp", toValidUtf8(kLabels[sensor])));
        EXPECT_EQ(s["value"], 40 + sensor);
        ++sensor;
      }
    }
    EXPECT_EQ(interface, std::size(kInterfaces));
    EXPECT_EQ(sensor, std::size(kLabels));
  }
}

// The laptop tree's RAPL zones and battery: the energy counters are the
// kernel's microjoules as joules, the battery's electrics as its controller
// gives them (whole millivolts, milliamperes and milliampere-hours).
TEST(LinuxMetrics, EnergyCountersAndBatteryElectricsOfTheLaptop) {
  Platform p = linuxPlatform(PENDRA_SOURCE_DIR "/tests/linux/fixtures/laptop", std::make_shared<ManualClock>(),
                             [](const std::string&) { return std::optional<std::string>(); });
  collector::EnergyModelState energy;
  const collector::Totals t = collector::totalsSample(p, false, &energy);
  // package-0, core, and uncore with the graphics driver's own counter; the
  // MMIO zone repeats the package and dram is none of the three.
  EXPECT_EQ(t.energy.package, 123.456789);
  EXPECT_EQ(t.energy.cpu, 45.678901);
  EXPECT_EQ(t.energy.gpu, 988.888888);
  ASSERT_TRUE(t.battery);
  EXPECT_EQ(t.battery->volts, 11.9);
  // 9.8 W at 11.9 V is 823.5 mA, given as 824.
  EXPECT_NEAR(*t.battery->watts, 9.8, 0.01);
  // 34 Wh at 11.9 V is 2857.1 mAh, given as 2857.
  EXPECT_NEAR(*t.battery->joules, 34 * 3600.0, 34 * 3600.0 * 1e-4);
  // A second reading: the same counters, read afresh.
  EXPECT_EQ(collector::totalsSample(p, false, &energy).energy.package, 123.456789);
}

}  // namespace
}  // namespace pendra::platform::kernel
