// The kernel's RAPL counters as the energy-report library, measured by the
// energy module on an injected clock.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "collector/energy.h"
#include "platform/linux/hid.h"
#include "platform/linux/hoststats.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/native.h"
#include "platform/linux/netstore.h"
#include "platform/linux/powersources.h"
#include "platform/linux/procinfo.h"
#include "platform/linux/registry.h"
#include "platform/linux/reportlib.h"
#include "platform/linux/smc.h"
#include "platform/linux/sysctl.h"
#include "platform/linux/volumes.h"
#include "platform/linux/wifi.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::kernel {
namespace {

namespace fs = std::filesystem;

// Follows energy counters from the kernel's files to watts: which channel a counter's name belongs
// to, what two readings amount to, and what a full sampling pass reports. The machine tests work
// on a temporary copy of a fixture's counter folders, so they can rewrite or delete files freely.
// Time comes from a manual clock that the sampling pause moves on, which makes the expected watts
// exact. The last test makes the library's calls by hand, from channels through subscription,
// samples and delta to release.
TEST(EnergyCounters, ChannelOfEachCounter) {
  EXPECT_EQ(raplChannel("package-0"), EnergyChannel::Package);
  EXPECT_EQ(raplChannel("core"), EnergyChannel::CPU);
  EXPECT_EQ(raplChannel("uncore"), EnergyChannel::GPU);
  EXPECT_FALSE(raplChannel("dram"));
  EXPECT_FALSE(raplChannel("psys"));
  EXPECT_EQ(hwmonEnergyChannel("i915", ""), EnergyChannel::GPU);
  EXPECT_EQ(hwmonEnergyChannel("amd_energy", "Esocket0"), EnergyChannel::Package);
  EXPECT_EQ(hwmonEnergyChannel("amd_energy", "Ecore003"), EnergyChannel::CPU);
  EXPECT_EQ(hwmonEnergyChannel("macsmc_hwmon", "GPU"), EnergyChannel::GPU);
  // The whole label counts, not its beginning: "GPU" has a channel and "GPU SRAM" has none.
  EXPECT_FALSE(hwmonEnergyChannel("macsmc_hwmon", "GPU SRAM"));
  EXPECT_FALSE(hwmonEnergyChannel("nct6798", "energy1"));
}

// The range is added once when the later reading is the smaller: 100 - 900 + 1000 = 200. A first
// reading above the range gives 0 instead of a made-up figure.
TEST(RaplCounters, DeltaAcrossTheWrap) {
  EXPECT_EQ(energyDelta(100, 250, 1000), 150u);
  EXPECT_EQ(energyDelta(900, 100, 1000), 200u);  // went round once
  EXPECT_EQ(energyDelta(900, 100, 0), 0u);       // range unknown: no figure
  EXPECT_EQ(energyDelta(2000, 100, 1000), 0u);   // not a counter of that range
}

class RaplMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests run as parallel processes: each has its own tree.
    root_ = fs::path(folder_.path());
    fs::create_directories(root_ / "sys/class");
    for (const char* dir : {"powercap", "hwmon"})
      fs::copy(fs::path(PENDRA_SOURCE_DIR) / "tests/linux/fixtures/laptop/sys/class" / dir, root_ / "sys/class" / dir,
               fs::copy_options::recursive);
  }
  // Opening the stream truncates the file, so no digits of a longer old value remain.
  void setEnergy(const char* zone, std::uint64_t uj) {
    std::ofstream(root_ / "sys/class/powercap" / zone / "energy_uj") << uj << "\n";
  }
  void setHwmonEnergy(const char* dev, std::uint64_t uj) {
    std::ofstream(root_ / "sys/class/hwmon" / dev / "energy1_input") << uj << "\n";
  }
  pendra::testing::TempFolder folder_;
  fs::path root_;
};

TEST_F(RaplMachine, PackageCoreUncoreAndGraphicsDriverAsWatts) {
  auto clock = std::make_shared<ManualClock>(50.0);
  Platform p = linuxPlatform(root_.string(), clock);
  collector::EnergyModelState state;
  // The first call samples, pauses 300 ms and samples again: the pause is
  // where the counters move.
  const auto watts = collector::energyModelSample(
      state, p,
      [&](std::uint32_t us) {
        // The 300 ms pause arrives as 300000 us, and 300000 / 1e6 * 10 is 3 s on the clock.
        clock->advance(us / 1e6 * 10);  // 3 s, for round figures
        // The counters are in microjoules, so each line writes a starting reading plus what was
        // used during the pause.
        setEnergy("intel-rapl:0", 123456789 + 30000000);  // 30 J
        setEnergy("intel-rapl:0:0", 45678901 + 15000000); // 15 J
        setEnergy("intel-rapl:0:1", 1234567 + 6000000);   // 6 J
        setEnergy("intel-rapl:0:2", 7654321 + 90000000);  // memory: not counted
        setHwmonEnergy("hwmon4", 987654321 + 3000000);      // the discrete GPU: 3 J
      },
      nullptr);
  EXPECT_EQ(watts.valid, 1.0);
  // The package's 30 J over 3 s. The discrete GPU's 3 J are not added, which would give 11 W, nor
  // are the memory's 90 J.
  EXPECT_NEAR(watts.total_watts, 10.0, 1e-9);
  EXPECT_NEAR(watts.cpu_watts, 5.0, 1e-9);
  // Two counters share this channel: (6 J + 3 J) / 3 s = 3 W.
  EXPECT_NEAR(watts.gpu_watts, 3.0, 1e-9);  // integrated and discrete
}

TEST_F(RaplMachine, UnreadableCountersMeanNoLibrary) {
  // Both folders have to go, since either one holds counters that the library could be built on.
  fs::remove_all(root_ / "sys/class/powercap");
  fs::remove_all(root_ / "sys/class/hwmon");
  LinuxReportLibraries libraries(root_.string());
  const auto opened = libraries.open(kReportLibraryPath);
  EXPECT_FALSE(opened.library);
  EXPECT_NE(opened.error.find("no readable RAPL or hwmon energy counters"), std::string::npos);
  EXPECT_FALSE(libraries.open("/elsewhere/lib.so").library);
}

TEST_F(RaplMachine, ObjectsAreReleased) {
  LinuxReportLibrary lib(scanEnergyCounters(root_.string()));
  EXPECT_EQ(lib.copyChannelsInGroup("PMP"), 0u);
  const ReportRef channels = lib.copyChannelsInGroup("Energy Model");
  ReportRef subscribed = 0;
  // The call fills in `subscribed`, which createSamples needs along with the subscription, so it
  // has to come first.
  const ReportRef sub = lib.createSubscription(channels, subscribed);
  const ReportRef a = lib.createSamples(sub, subscribed);
  const ReportRef b = lib.createSamples(sub, subscribed);
  const ReportRef d = lib.createSamplesDelta(a, b);
  std::vector<std::string> names;
  lib.iterate(d, [&](ReportRef c) {
    names.emplace_back(lib.channelName(c));
    EXPECT_STREQ(lib.unitLabel(c), "uJ");
    // No file changes between the two samples, so the differences are zero, yet the channels are
    // still listed.
    EXPECT_EQ(lib.integerValue(c), 0);
    return 0;
  });
  // One entry for each channel, not for each counter: the fixture's two GPU counters appear as a
  // single "GPU Energy".
  EXPECT_EQ(names, (std::vector<std::string>{"Package Energy", "CPU Energy", "GPU Energy"}));
  EXPECT_EQ(lib.channelName(d), nullptr);  // a channel lives only during the iteration
  for (ReportRef r : {channels, subscribed, sub, a, b, d}) lib.release(r);
  // The subscription was released above, so its old reference yields 0, the value that also stands
  // for an unknown group.
  EXPECT_EQ(lib.createSamples(sub, subscribed), 0u);
}

}  // namespace
}  // namespace pendra::platform::kernel
