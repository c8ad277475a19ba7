// The simulated SMC as the fan controller meets it: locked mode keys, keys
// that refuse writes, moving fan speeds and the write trace.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "hw/codecs.h"
#include "platform/sim/machine.h"
#include "platform/sim/entry.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/simulated.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::sim {
namespace {

// Each test calls load() first: it fills platform_ and opens the connection that number() and
// write() use, and smc() dereferences a pointer that is not set before then. The platform runs on
// clock_, so a test decides how much time passes between two calls.
class VirtualSmcTest : public ::testing::Test {
 protected:
  // Takes only the value of "smc" and wraps it into a whole description. A failed ASSERT_TRUE
  // leaves this function but not the calling test, which then goes on with conn_ still 0.
  void load(const std::string& smcSection) {
    platform_ = testing::simulated(R"({"smc": )" + smcSection + "}", clock_);
    const auto c = hw::smcOpen(smc());
    ASSERT_TRUE(c);
    conn_ = *c;
  }
  // Closes only the connection load() opened, then expects a count of zero, so a test that opens
  // another must close it itself.
  void TearDown() override {
    if (platform_.smc) {
      smc().close(conn_);
      EXPECT_EQ(device().openConnections(), 0u);
    }
  }
  SMCTransport& smc() { return *platform_.smc; }
  VirtualSMC& device() { return static_cast<VirtualSMC&>(*platform_.smc); }
  // A failed read becomes -1, a value no key in these tests holds, so it cannot pass for a real
  // reading.
  double number(const char* key) { return hw::smcNumber(smc(), conn_, key).value_or(-1); }
  bool write(const char* key, double v) { return hw::smcWriteNumber(smc(), conn_, key, v); }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  Platform platform_;
  hw::Connection conn_ = 0;
};

TEST_F(VirtualSmcTest, ModeKeyTakesOneOnlyAfterFtst) {
  load(R"({"keys": {
    "Ftst": {"type": "ui8 ", "value": 0, "writable": true},
    "F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst"}}
  }})");
  EXPECT_FALSE(write("F0md", 1));  // refused in the result byte: the old value stays
  EXPECT_EQ(number("F0md"), 0);
  EXPECT_TRUE(write("Ftst", 1));
  EXPECT_TRUE(write("F0md", 1));
  EXPECT_EQ(number("F0md"), 1);
  EXPECT_TRUE(write("F0md", 0));  // zero always takes
  EXPECT_EQ(number("F0md"), 0);
}

TEST_F(VirtualSmcTest, ModeKeyTakesAfterAttempts) {
  // With two attempts the first two writes of 1 are refused and the third takes.
  load(R"({"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"attempts": 2}}}})");
  write("F0md", 1);
  write("F0md", 1);
  EXPECT_EQ(number("F0md"), 0);
  write("F0md", 1);
  EXPECT_EQ(number("F0md"), 1);
  // Back to automatic locks it again.
  write("F0md", 0);
  // One write is not enough after the return to 0: the two attempts counted earlier no longer
  // help, and the count starts over.
  write("F0md", 1);
  EXPECT_EQ(number("F0md"), 0);
}

TEST_F(VirtualSmcTest, ModeKeyTakesAfterADelayFromTheFirstAttempt) {
  load(R"({"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"delay": 1.0}}}})");
  write("F0md", 1);
  clock_->advance(0.8);
  write("F0md", 1);
  EXPECT_EQ(number("F0md"), 0);
  // Now 0.8 + 0.2 = 1.0 seconds since the first write but only 0.2 since the second, so a retry
  // must not restart the delay.
  clock_->advance(0.2);
  write("F0md", 1);
  EXPECT_EQ(number("F0md"), 1);
}

TEST_F(VirtualSmcTest, ReadOnlyKeyReadsButKeepsItsValue) {
  // No "writable" in the description, which is what makes the key refuse.
  load(R"({"keys": {"F0Ac": {"type": "fpe2", "value": 1200}}})");
  EXPECT_FALSE(write("F0Ac", 3000));  // the kernel call goes through; the SMC refuses
  EXPECT_EQ(number("F0Ac"), 1200);
}

// One machine carried through successive phases: each expected speed starts from the one before,
// so a changed step shifts those after it. The speed moves by at most 600 for each second the
// clock advances.
TEST_F(VirtualSmcTest, ManualFanApproachesItsTargetAndAutoReturnsToTheAutomaticSpeed) {
  load(R"({
    "keys": {
      "F0Ac": {"type": "flt ", "value": 1200},
      "F0Mn": {"type": "flt ", "value": 1200},
      "F0Mx": {"type": "flt ", "value": 6000},
      "F0Tg": {"type": "flt ", "value": 0, "writable": true},
      "F0md": {"type": "ui8 ", "value": 0, "writable": true}
    },
    "fans": [{"autoRpm": 1800, "rampRpmPerSec": 600}]
  })");
  // 1200 + 0.5 * 600 = 1500, still short of the automatic 1800.
  clock_->advance(0.5);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 1500);
  clock_->advance(5);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 1800);  // reached, no overshoot

  write("F0Tg", 4000);
  clock_->advance(1);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 1800);  // a target alone does nothing in automatic mode
  // The target written earlier was kept, so switching the mode is enough: 1800 + 600 = 2400 after
  // one second.
  write("F0md", 1);
  clock_->advance(1);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 2400);
  clock_->advance(10);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 4000);

  write("F0Tg", 9000);  // beyond the range: held at the maximum
  // Ten seconds allow 6000 more, enough to go from 4000 past F0Mx, so it is the limit and not the
  // pace that stops the fan.
  clock_->advance(10);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 6000);

  write("F0md", 0);
  // The way down has the same pace: 6000 - 2 * 600 = 4800, then on to 1800.
  clock_->advance(2);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 4800);
  clock_->advance(60);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 1800);
}

TEST_F(VirtualSmcTest, AFanThatDoesNotFollowKeepsItsAutomaticSpeedWhileItsModeReadsManual) {
  load(R"({
    "keys": {
      "F0Ac": {"type": "flt ", "value": 1200},
      "F0Tg": {"type": "flt ", "value": 0, "writable": true},
      "F0md": {"type": "ui8 ", "value": 0, "writable": true}
    },
    "fans": [{"autoRpm": 1800, "rampRpmPerSec": 600, "followsTarget": false}]
  })");
  EXPECT_TRUE(write("F0md", 1));
  EXPECT_TRUE(write("F0Tg", 4000));
  // Long enough to tell the cases apart: 1200 to 4000 would take under five seconds at this pace,
  // while 1800 is reached after one.
  clock_->advance(10);
  EXPECT_EQ(number("F0md"), 1);  // taken, as far as the keys tell
  EXPECT_DOUBLE_EQ(number("F0Ac"), 1800);
}

TEST_F(VirtualSmcTest, UpperCaseModeKeyDrivesTheFanWhenTheLowerOneIsMissing) {
  load(R"({
    "keys": {
      "F0Ac": {"type": "fpe2", "value": 2000},
      "F0Tg": {"type": "fpe2", "value": 3000, "writable": true},
      "F0Md": {"type": "ui8 ", "value": 0, "writable": true}
    },
    "fans": [{"autoRpm": 2000}]
  })");
  // Key names differ by case: the lower-case key must be absent here, or the test would not show
  // that the upper-case one drives the fan.
  EXPECT_FALSE(hw::smcRead(smc(), conn_, "F0md"));
  write("F0Md", 1);
  // The target of 3000 comes from the description; one second from 2000 gives 2600, short of it.
  clock_->advance(1);
  EXPECT_DOUBLE_EQ(number("F0Ac"), 2600);  // the default pace is 600 per second
}

TEST_F(VirtualSmcTest, ClosedConnectionsAreRefusedAndCounted) {
  load(R"({"keys": {"FNum": {"type": "ui8 ", "value": 1}}})");
  const auto second = hw::smcOpen(smc());
  ASSERT_TRUE(second);
  EXPECT_NE(*second, conn_);
  EXPECT_EQ(device().openConnections(), 2u);
  // The count drops at once and the closed number stops working, while the fixture's own
  // connection still reads.
  smc().close(*second);
  EXPECT_EQ(device().openConnections(), 1u);
  EXPECT_FALSE(hw::smcNumber(smc(), *second, "FNum"));
  EXPECT_EQ(number("FNum"), 1);
}

TEST(VirtualSmcTrace, OneLinePerWriteThatTakes) {
  const testing::TempFolder folder;
  // The folder is declared before the machine and so is removed after the machine is destroyed.
  const std::string path = folder.file("trace");
  auto machine = testing::simulated(R"({"smc": {"keys": {
    "Ftst": {"type": "ui8 ", "value": 0, "writable": true},
    "F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst"}},
    "F0Tg": {"type": "flt ", "value": 0, "writable": true},
    "F0Ac": {"type": "fpe2", "value": 0},
    "TS0P": {"type": "sp78", "value": 0, "writable": true}
  }}})");
  ASSERT_EQ(attachSmcFiles(machine.p, {"", path}), std::nullopt);
  auto& smc = *machine.p.smc;
  const auto conn = hw::smcOpen(smc);
  ASSERT_TRUE(conn);
  hw::smcWriteNumber(smc, *conn, "F0md", 1);  // refused: no line
  hw::smcWriteNumber(smc, *conn, "F0Ac", 1);  // read-only: no line
  hw::smcWriteNumber(smc, *conn, "Ftst", 1);
  hw::smcWriteNumber(smc, *conn, "F0md", 1);
  // 2000 as a 32-bit float is 0x44fa0000, traced low byte first as 0000fa44.
  hw::smcWriteNumber(smc, *conn, "F0Tg", 2000);
  // Only the whole degrees survive: 45 is 0x2d, and the fraction byte is traced as 00.
  hw::smcWriteNumber(smc, *conn, "TS0P", 45.7);  // one byte sent, the key's two traced
  smc.close(*conn);

  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Comparing the whole text also catches a line left by a refused write, a duplicate or a changed
  // order.
  EXPECT_EQ(text,
            "{\"key\":\"Ftst\",\"type\":\"ui8 \",\"bytes\":\"01\"}\n"
            "{\"key\":\"F0md\",\"type\":\"ui8 \",\"bytes\":\"01\"}\n"
            "{\"key\":\"F0Tg\",\"type\":\"flt \",\"bytes\":\"0000fa44\"}\n"
            "{\"key\":\"TS0P\",\"type\":\"sp78\",\"bytes\":\"2d00\"}\n");
}

}  // namespace
}  // namespace pendra::platform::sim
