// The kernel's fan controls driven by the daemon's controller on fixture
// trees of each form (rpm target, manual switch and output, pwm), the
// original modes saved before the first write and handed back, also by a
// successor after a killed daemon, and the saved folder refused where it is
// not safe.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fanhelper/controller.h"
#include "hw/smcclient.h"
#include "platform/linux/fancontrol.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/native.h"
#include "platform/linux/smc.h"
#include "tests/linux/fantree.h"

namespace pendra::platform::kernel {
namespace {

using testing::FanTree;

// The daemon's controller on a fixture tree, with a clock that only the
// unlock's pauses move.
struct Daemon {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(100.0);
  fanhelper::Controller controller;
  explicit Daemon(const FanTree& tree)
      : controller(linuxPlatform(tree.root(), clock, [](const std::string&) { return std::nullopt; }, tree.saved()),
                   clock, [c = clock](double s) { c->advance(s); }) {}
  fanhelper::ApplyResult manual(int fan, double rpm) {
    return controller.sync([&] { return controller.apply({{fan, rpm}}); });
  }
  void automatic() {
    controller.sync([&] { controller.setAutoKeys(); });
  }
};

using testing::kNct;
constexpr const char* kAppleSmc = "sys/class/hwmon/hwmon1/device/";

TEST(FanControl, EachFormTakenSteeredAndHandedBack) {
  struct Case {
    const char* fixture;
    int fan;
    double rpm;
    std::string mode;          // file that says who drives the fan
    const char* modeHeld;      // its text while the daemon holds the fan
    std::string level;         // file that carries the speed
    const char* levelHeld;     // its text then
    const char* modeAfter;     // the mode once handed back
  };
  const Case cases[] = {
      {"fans-macsmc", 0, 2000, "sys/class/hwmon/hwmon0/fan1_target", "2000", "sys/class/hwmon/hwmon0/fan1_target",
       "2000", "0"},
      {"fans-applesmc", 1, 2500, std::string(kAppleSmc) + "fan2_manual", "1", std::string(kAppleSmc) + "fan2_output",
       "2500", "0"},
      // 900 rpm at duty 100 toward 1800: one step of 32 for the one target
      // the "manual" writes; the next comes with the next second's re-assertion.
      {"fans-pwm", 0, 1800, std::string(kNct) + "pwm1_enable", "1", std::string(kNct) + "pwm1", "132", "5"},
      {"fans-pwm", 1, 1800, std::string(kNct) + "pwm2_enable", "1", std::string(kNct) + "pwm2", "160", "2"},
      {"fans-thinkpad", 0, 3000, "sys/class/hwmon/hwmon3/pwm1_enable", "1", "sys/class/hwmon/hwmon3/pwm1", "141",
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " fan " + std::to_string(c.fan));
    FanTree tree(c.fixture);
    Daemon d(tree);
    const auto result = d.manual(c.fan, c.rpm);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(tree.read(c.mode), c.modeHeld);
    EXPECT_EQ(tree.read(c.level), c.levelHeld);
    EXPECT_TRUE(tree.savedExists());  // saved before the first write
    d.automatic();
    EXPECT_EQ(tree.read(c.mode), c.modeAfter);
    EXPECT_FALSE(tree.savedExists());
  }
}

TEST(FanControl, TheOriginalEnableValueComesBackWhateverItWas) {
  // 0 full speed, 2 and 5 a driver's automatic modes, 1 someone's manual
  // duty, which comes back with it.
  for (const char* original : {"0", "1", "2", "5"}) {
    SCOPED_TRACE(original);
    FanTree tree("fans-pwm");
    tree.write(std::string(kNct) + "pwm1_enable", original);
    tree.write(std::string(kNct) + "pwm1", "77");
    Daemon d(tree);
    ASSERT_TRUE(d.manual(0, 3000).ok);
    EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "1");
    EXPECT_NE(tree.read(std::string(kNct) + "pwm1"), "77");
    d.automatic();
    EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), original);
    if (std::string(original) == "1") {
      EXPECT_EQ(tree.read(std::string(kNct) + "pwm1"), "77");
    }
  }
}

TEST(FanControl, AFanWithoutAWritableControlStaysReadOnly) {
  FanTree tree("fans-pwm");
  // Fan 2 has no pwm3; fan 0's files are read-only, as a driver without
  // control makes them; fan 1's pwm is a link planted toward another file.
  ::chmod(tree.path(std::string(kNct) + "pwm1_enable").c_str(), 0444);
  ::chmod(tree.path(std::string(kNct) + "pwm1").c_str(), 0444);
  tree.write("victim", "untouched");
  ::unlink(tree.path(std::string(kNct) + "pwm2").c_str());
  ASSERT_EQ(::symlink(tree.path("victim").c_str(), tree.path(std::string(kNct) + "pwm2").c_str()), 0);
  Daemon d(tree);
  for (int fan : {0, 1, 2}) {
    SCOPED_TRACE(fan);
    const bool unlocked = d.controller.sync([&] { return d.controller.tryUnlockOnce(fan); });
    EXPECT_FALSE(unlocked);
    EXPECT_FALSE(d.controller.sync([&] { return d.controller.modeKey(fan); }));
  }
  d.manual(2, 1500);
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "5");
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm2_enable"), "2");
  EXPECT_EQ(tree.read("victim"), "untouched");
  EXPECT_FALSE(tree.savedExists());
}

TEST(FanControl, ASuccessorHandsBackWhatAKilledDaemonHeld) {
  FanTree tree("fans-pwm");
  {
    Daemon killed(tree);
    ASSERT_TRUE(killed.manual(0, 2000).ok);
    ASSERT_TRUE(killed.manual(1, 2000).ok);
  }  // gone without a word, as after SIGKILL
  ASSERT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "1");
  ASSERT_TRUE(tree.savedExists());

  Daemon successor(tree);
  EXPECT_TRUE(successor.controller.recoverAtStartup());
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "5");
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm2_enable"), "2");
  EXPECT_EQ(successor.controller.sync([&] { return successor.controller.lastRevert()->reason; }), "startup");
  EXPECT_FALSE(tree.savedExists());
  // Nothing left to hand back the next time.
  Daemon next(tree);
  EXPECT_FALSE(next.controller.recoverAtStartup());
}

TEST(FanControl, TheFirstOriginalIsKeptAcrossTakes) {
  // A daemon that finds the fan already taken (its own earlier manual
  // setting in the file) must not save that setting as the original.
  FanTree tree("fans-pwm");
  {
    Daemon killed(tree);
    ASSERT_TRUE(killed.manual(0, 2000).ok);
  }
  Daemon successor(tree);
  ASSERT_TRUE(successor.manual(0, 2500).ok);
  successor.automatic();
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "5");
}

TEST(FanControl, AModeResetByTheDriverIsTakenAgainAtTheNextTarget) {
  FanTree tree("fans-pwm");
  Daemon d(tree);
  ASSERT_TRUE(d.manual(0, 2000).ok);
  tree.write(std::string(kNct) + "pwm1_enable", "5");  // as after a resume
  d.controller.sync([&] { d.controller.reassert(); });
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "1");
  d.automatic();
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "5");
}

TEST(FanControl, TheThinkPadWatchdogIsArmedWhileHeldAndDisarmedAfter) {
  FanTree tree("fans-thinkpad");
  Daemon d(tree);
  ASSERT_TRUE(d.manual(0, 3000).ok);
  EXPECT_EQ(tree.read("proc/acpi/ibm/fan"), "watchdog " + std::to_string(kWatchdogSeconds));
  d.automatic();
  EXPECT_EQ(tree.read("proc/acpi/ibm/fan"), "watchdog 0");
}

TEST(FanControl, AnUnsafeSavedFolderOrFileTakesNoFan) {
  struct Case {
    const char* name;
    void (*plant)(const FanTree&);
  };
  const Case cases[] = {
      {"FolderIsALink",
       [](const FanTree& t) {
         std::filesystem::create_directory(t.dir() + "/elsewhere");
         ASSERT_EQ(::symlink((t.dir() + "/elsewhere").c_str(), t.saved().c_str()), 0);
       }},
      {"FolderOthersMayWrite",
       [](const FanTree& t) {
         std::filesystem::create_directory(t.saved());
         ::chmod(t.saved().c_str(), 0777);
       }},
      {"FileIsAFifo",
       [](const FanTree& t) {
         std::filesystem::create_directory(t.saved());
         ::chmod(t.saved().c_str(), 0700);
         ASSERT_EQ(::mkfifo((t.saved() + "/saved-modes").c_str(), 0600), 0);
       }},
      {"FileIsALink",
       [](const FanTree& t) {
         std::filesystem::create_directory(t.saved());
         ::chmod(t.saved().c_str(), 0700);
         t.write("victim", "untouched");
         ASSERT_EQ(::symlink(t.path("victim").c_str(), (t.saved() + "/saved-modes").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FanTree tree("fans-pwm");
    c.plant(tree);
    Daemon d(tree);
    const auto r = d.manual(0, 2000);
    EXPECT_EQ(r.code, "NOT_TAKEN");
    EXPECT_EQ(r.reason, "UNSAFE_STATE");
    EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "5");
    EXPECT_EQ(tree.read(std::string(kNct) + "pwm1"), "100");
    if (std::filesystem::exists(tree.path("victim"))) {
      EXPECT_EQ(tree.read("victim"), "untouched");
    }
  }
}

TEST(FanControl, AHandBackTheDriverRefusesIsRetriedUntilItReadsBack) {
  FanTree tree("fans-pwm");
  Daemon d(tree);
  ASSERT_TRUE(d.manual(0, 2000).ok);
  // The mode file refuses every write for now: here it is not a file at all.
  const std::string mode = tree.path(std::string(kNct) + "pwm1_enable");
  ASSERT_EQ(::unlink(mode.c_str()), 0);
  ASSERT_EQ(::mkdir(mode.c_str(), 0755), 0);
  d.automatic();
  const auto pending = [&] {
    return d.controller.sync([&] {
      const auto s = d.controller.status();
      return std::make_pair(s.fans.at(0).fan.handBackPending, s.manual);
    });
  };
  EXPECT_EQ(pending(), std::make_pair(true, false));
  EXPECT_TRUE(tree.savedExists());  // the original is kept for the next try
  // Tries after 1, 2, 4 and 8 s, then every 10 s: none of them takes yet.
  const double start = d.clock->now();
  for (double t = 0; t < 25; t += 0.5) {
    d.clock->set(start + t);
    d.controller.watchdog();
  }
  EXPECT_EQ(pending().first, true);
  // The file comes back as the driver would have it; the next try, at 25 s
  // (1 + 2 + 4 + 8 + 10), hands the fan back and reads so.
  ASSERT_EQ(::rmdir(mode.c_str()), 0);
  tree.write(std::string(kNct) + "pwm1_enable", "1");
  d.clock->set(start + 24.9);
  d.controller.watchdog();
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "1");
  d.clock->set(start + 25.1);
  d.controller.watchdog();
  EXPECT_EQ(tree.read(std::string(kNct) + "pwm1_enable"), "5");
  EXPECT_EQ(pending().first, false);
  EXPECT_FALSE(tree.savedExists());
}

// The pwm fixture's chip as the kernel shows it: its attributes on the
// device under /sys/devices, and hwmon0 an entry that links to it.
void onADevice(const FanTree& tree, const std::string& device, const std::string& entry) {
  namespace fs = std::filesystem;
  const std::string at = tree.path("sys/devices/platform/" + device);
  fs::create_directories(at);
  for (const auto& f : fs::directory_iterator(tree.path("sys/class/hwmon/hwmon0")))
    fs::rename(f.path(), at + "/" + f.path().filename().string());
  fs::remove(tree.path("sys/class/hwmon/hwmon0"));
  fs::create_directories(tree.path("sys/class/hwmon/" + entry));
  fs::create_directory_symlink("../../../devices/platform/" + device, tree.path("sys/class/hwmon/" + entry + "/device"));
}

TEST(FanControl, ARestoreAfterTheHwmonNumbersChangeWritesOnlyTheSameChip) {
  namespace fs = std::filesystem;
  const std::string nct = "sys/devices/platform/nct6775.656/pwm1_enable";
  const std::string it87 = "sys/devices/platform/it87.552/pwm1_enable";
  struct Case {
    const char* name;
    void (*between)(const FanTree&);  // what changes between the take and the restore
    const char* nctAfter;             // the taken chip's mode after the restore
    bool savedKept;                   // the original left alone, for a chip that is not there
  };
  const Case cases[] = {
      {"Renumbered",
       [](const FanTree& t) { fs::rename(t.path("sys/class/hwmon/hwmon0"), t.path("sys/class/hwmon/hwmon3")); },
       "5", false},
      {"AnotherChipTakesTheOldNumber",
       [](const FanTree& t) {
         fs::rename(t.path("sys/class/hwmon/hwmon0"), t.path("sys/class/hwmon/hwmon3"));
         // A second chip, a copy of the first under another driver, now hwmon0.
         fs::copy(t.path("sys/devices/platform/nct6775.656"), t.path("sys/devices/platform/it87.552"));
         t.write("sys/devices/platform/it87.552/name", "it87");
         t.write("sys/devices/platform/it87.552/pwm1_enable", "2");
         fs::create_directories(t.path("sys/class/hwmon/hwmon0"));
         fs::create_directory_symlink("../../../devices/platform/it87.552", t.path("sys/class/hwmon/hwmon0/device"));
       },
       "5", false},
      {"TheChipIsGone",
       [](const FanTree& t) {
         fs::remove_all(t.path("sys/class/hwmon/hwmon0"));
         // Another chip where it was, by the number and the same file names.
         fs::rename(t.path("sys/devices/platform/nct6775.656"), t.path("sys/devices/platform/it87.552"));
         t.write("sys/devices/platform/it87.552/name", "it87");
         t.write("sys/devices/platform/it87.552/pwm1_enable", "2");
         fs::create_directories(t.path("sys/class/hwmon/hwmon0"));
         fs::create_directory_symlink("../../../devices/platform/it87.552", t.path("sys/class/hwmon/hwmon0/device"));
       },
       nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FanTree tree("fans-pwm");
    onADevice(tree, "nct6775.656", "hwmon0");
    {
      Daemon killed(tree);
      ASSERT_TRUE(killed.manual(0, 2000).ok);
    }  // gone without a word
    ASSERT_EQ(tree.read(nct), "1");
    c.between(tree);
    Daemon successor(tree);
    successor.controller.recoverAtStartup();
    if (c.nctAfter != nullptr) {
      EXPECT_EQ(tree.read(nct), c.nctAfter);
    }
    if (fs::exists(tree.path(it87))) {
      EXPECT_EQ(tree.read(it87), "2");  // never another chip's original
    }
    EXPECT_EQ(tree.savedExists(), c.savedKept);
  }
}

TEST(FanControl, TheSavedFileIsTheOwnersAlone) {
  FanTree tree("fans-pwm");
  Daemon d(tree);
  ASSERT_TRUE(d.manual(0, 2000).ok);
  struct stat folder {}, file {};
  ASSERT_EQ(::lstat(tree.saved().c_str(), &folder), 0);
  ASSERT_EQ(::lstat((tree.saved() + "/saved-modes").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(file.st_mode));
}

TEST(SavedModes, LinesThatAreNotOursArePassedOver) {
  const std::string text =
      "5\t100\t/sys/class/hwmon/hwmon0/pwm1_enable\n"
      "2\t-\t/sys/class/hwmon/hwmon0/pwm2_enable\n"
      "7\t-\t/sys/class/hwmon/hwmon0/pwm1_enable\n"  // a second entry for a fan: the first stands
      "x\t1\t/a\n"
      "1\tten\t/b\n"
      "1\t2\trelative/path\n"
      "1\t2\t\n"
      "12\n"
      "\n"
      "99999999999999999999\t-\t/c\n"
      "\x01\xff\t\t\t";
  const auto modes = parseSavedModes(text);
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].mode, "/sys/class/hwmon/hwmon0/pwm1_enable");
  EXPECT_EQ(modes[0].original, 5);
  EXPECT_EQ(modes[0].level, 100);
  EXPECT_EQ(modes[1].original, 2);
  EXPECT_FALSE(modes[1].level);
  EXPECT_EQ(encodeSavedModes(modes), "5\t100\t/sys/class/hwmon/hwmon0/pwm1_enable\n2\t-\t/sys/class/hwmon/hwmon0/pwm2_enable\n");
}

TEST(PwmStep, HalfWayTowardTheProportionalDutyWithinBounds) {
  struct Case {
    int duty;
    std::optional<double> rpm;
    double target;
    int next;
  };
  const Case cases[] = {
      {100, 1500, 1800, 110},  // half of the way to 120
      {100, 900, 1800, 132},   // at most 32 a step
      {200, 2000, 1000, 168},  // and as much down
      {100, 1000, 1040, 100},  // within 50 rpm: stays
      {100, 3000, 3050, 100},  // within 2%: stays
      {100, 1000, 1060, 103},
      {100, 1000, 1100, 105},
      {0, 0, 1500, 16},        // standing still: a kick
      {40, 0, 1500, 56},
      {250, 1000, 5000, 255},  // never past 255
      {10, 3000, 100, 5},
      {0, 3000, 100, 0},       // nor below 0
      {300, 1000, 2000, 255},  // a duty the kernel should not give is taken as its bound
      {100, std::nullopt, 2000, 100},  // no speed: no step
  };
  for (const Case& c : cases)
    EXPECT_EQ(nextDuty(c.duty, c.rpm, c.target), c.next) << c.duty << " " << c.rpm.value_or(-1) << " " << c.target;
}

TEST(PwmStep, SettlesNearTheTargetOnFansOfDifferentCurves) {
  // Speed against duty: proportional; with a stall point and an offset; and
  // one that reports the speed of the second before.
  struct Fan {
    const char* name;
    double (*rpm)(int duty);
    bool lagging;
  };
  const Fan fans[] = {
      {"Proportional", [](int d) { return 12.0 * d; }, false},
      {"StallAndOffset", [](int d) { return d < 40 ? 0.0 : 10.0 * (d - 30); }, false},
      {"Lagging", [](int d) { return 8.0 * d + 300; }, true},
  };
  for (const Fan& f : fans) {
    for (double target : {900.0, 1500.0, 1900.0}) {
      int duty = 20;
      double seen = f.rpm(duty);
      for (int second = 0; second < 30; ++second) {
        const double before = f.rpm(duty);
        duty = nextDuty(duty, seen, target);
        seen = f.lagging ? before : f.rpm(duty);
      }
      EXPECT_NEAR(f.rpm(duty), target, std::max(60.0, 0.03 * target)) << f.name << " " << target;
    }
  }
}

}  // namespace
}  // namespace pendra::platform::kernel
