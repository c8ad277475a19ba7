// The "smc" and "hid" sections of a machine description: what a bad one is
// told, and what the example machines answer.

#include <gtest/gtest.h>

#include <string>

#include "hw/codecs.h"
#include "hw/hid.h"
#include "platform/sim/hid.h"
#include "platform/sim/machine.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/simulated.h"

namespace pendra::platform::sim {
namespace {

// Each description must be refused with exactly the expected message, so rewording an error in the
// loader means changing its row here.
TEST(SmcHidDescription, MalformedSectionsAreRefusedWithTheirPath) {
  struct Case {
    const char* text;
    const char* message;  // the whole one-line error after the name
  };
  // Ranges follow the declared type: 300 does not fit the one byte of "ui8 ", and a flag takes 0
  // or 1. With "hex" the bytes are given directly, so "size" must be at least their count: "1234"
  // is two bytes and a size of 1 is refused. Rows about the members of "lock" and "refuses" make
  // the key writable, since a read-only key is refused for having them at all. A fan's position
  // gives its key names, so fans[0] looks for F0Ac.
  const Case cases[] = {
      {R"({"smc": 5})", "smc: expected an object"},
      {R"({"smc": {"key": {}}})", "smc.key: unknown member"},
      {R"({"smc": {"services": "AppleSMC"}})", "smc.services: expected an array"},
      {R"({"smc": {"services": [""]}})", "smc.services[0]: expected a service class name"},
      {R"({"smc": {"keys": []}})", "smc.keys: expected an object"},
      {R"({"smc": {"keys": {"FNum0": {"type": "ui8 ", "value": 1}}}})",
       "smc.keys.FNum0: a key name has four printable characters"},
      {R"({"smc": {"keys": {"FNum": {"type": "ui8", "value": 1}}}})",
       "smc.keys.FNum.type: expected four characters (pad with spaces, as in \"ui8 \")"},
      {R"({"smc": {"keys": {"FNum": {"value": 1}}}})", "smc.keys.FNum.type: missing"},
      {R"({"smc": {"keys": {"FNum": {"type": "ui8 ", "value": 1, "hex": "01"}}}})",
       "smc.keys.FNum: give either \"value\" or \"hex\", not both"},
      {R"({"smc": {"keys": {"FNum": {"type": "ui8 "}}}})", "smc.keys.FNum: needs \"value\", \"hex\" or \"size\""},
      {R"({"smc": {"keys": {"FNum": {"type": "ui8 ", "value": "2"}}}})", "smc.keys.FNum.value: expected a number"},
      {R"({"smc": {"keys": {"FNum": {"type": "ui8 ", "value": 300}}}})",
       "smc.keys.FNum.value: out of range for type \"ui8 \""},
      {R"({"smc": {"keys": {"FNum": {"type": "ui8 ", "value": 1.5}}}})",
       "smc.keys.FNum.value: type \"ui8 \" holds whole numbers only"},
      {R"({"smc": {"keys": {"MSLD": {"type": "flag", "value": 2}}}})",
       "smc.keys.MSLD.value: out of range for type \"flag\""},
      {R"({"smc": {"keys": {"MSLD": {"type": "flag", "value": -1}}}})",
       "smc.keys.MSLD.value: out of range for type \"flag\""},
      {R"({"smc": {"keys": {"MSLD": {"type": "flag", "value": 0.5}}}})",
       "smc.keys.MSLD.value: type \"flag\" holds whole numbers only"},
      {R"({"smc": {"keys": {"RPlt": {"type": "ch8*", "value": 1}}}})",
       "smc.keys.RPlt.value: type \"ch8*\" has no numeric form here; give \"hex\""},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "value": 1, "size": 4}}}})",
       "smc.keys.F0Ac.size: type \"fpe2\" takes 2 bytes; give \"hex\" for another size"},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "hex": "123"}}}})",
       "smc.keys.F0Ac.hex: expected hexadecimal digit pairs"},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "hex": "1234", "size": 1}}}})",
       "smc.keys.F0Ac.size: smaller than the bytes given"},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "hex": "1234", "size": 256}}}})",
       "smc.keys.F0Ac.size: out of range"},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "lock": {}}}}})",
       "smc.keys.F0md.lock: only a writable key can be locked"},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst"}}}}})",
       "smc.keys.F0md.lock.needs: no key \"Ftst\""},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"attempts": -1}}}}})",
       "smc.keys.F0md.lock.attempts: out of range"},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "refuses": "zero"}}}})",
       "smc.keys.F0md.refuses: only a writable key can refuse some writes"},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true, "refuses": "all"}}}})",
       "smc.keys.F0md.refuses: expected \"zero\" or \"non-zero\""},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true, "refuses": 0}}}})",
       "smc.keys.F0md.refuses: expected a string"},
      {R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": "yes"}}}})",
       "smc.keys.F0md.writable: expected true or false"},
      {R"({"smc": {"fans": [{"autoRpm": 1200}]}})", "smc.fans[0]: needs a key \"F0Ac\" of a numeric type"},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "value": 1}}, "fans": [{}]}})", "smc.fans[0].autoRpm: missing"},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "value": 1}}, "fans": [{"autoRpm": 1, "followsTarget": 0}]}})",
       "smc.fans[0].followsTarget: expected true or false"},
      {R"({"smc": {"keys": {"F0Ac": {"type": "fpe2", "value": 1}, "F0Tg": {"type": "ch8*", "hex": "00"}},
                   "fans": [{"autoRpm": 1200}]}})",
       "smc.keys.F0Tg: a fan key needs a numeric type"},
      {R"({"hid": []})", "hid: expected an object"},
      {R"({"hid": {"missingFunctions": ["dlopen"]}})",
       "hid.missingFunctions[0]: expected the name of one of the six client functions"},
      {R"({"hid": {"sensors": [5]}})", "hid.sensors[0]: expected an object"},
      {R"({"hid": {"sensors": [{"product": null}]}})", "hid.sensors[0].product: null is not a value"},
      {R"({"hid": {"sensors": [{"celsius": "warm"}]}})", "hid.sensors[0].celsius: expected a number"},
      {R"({"hid": {"sensors": [{"celsius": 40, "period": 0}]}})", "hid.sensors[0].period: out of range"},
      {R"({"hid": {"noClient": 1}})", "hid.noClient: expected true or false"},
  };
  for (const auto& c : cases) {
    const auto loaded = sim::loadMachineText(c.text, "m.json", std::make_shared<ManualClock>());
    EXPECT_FALSE(loaded.platform) << c.text;
    // The whole text is compared, so a second line or trailing detail would fail here as well.
    EXPECT_EQ(loaded.error, std::string("m.json: ") + c.message) << c.text;
  }
}

TEST(SmcHidDescription, FlagKeyHoldsOneByte) {
  auto p = testing::simulated(R"({"smc": {"keys": {"MSLD": {"type": "flag", "value": 1}, "MSAL": {"type": "flag", "value": 0}}}})",
                              std::make_shared<ManualClock>());
  const auto conn = hw::smcOpen(*p.smc);
  ASSERT_TRUE(conn);
  const auto on = hw::smcRead(*p.smc, *conn, "MSLD");
  const auto off = hw::smcRead(*p.smc, *conn, "MSAL");
  // Closed before the assertion below, because a failed ASSERT returns from the test at once and
  // would leave the connection open.
  p.smc->close(*conn);
  ASSERT_TRUE(on && off);
  // The type is checked apart from the bytes, since a "ui8 " key holding 1 would have the same
  // single byte.
  EXPECT_EQ(on->type, hw::fourCC("flag"));
  EXPECT_EQ(on->bytes, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(off->bytes, (std::vector<std::uint8_t>{0}));
}

// The reading swings around `celsius` by `swing` degrees, completing one cycle in `period`
// seconds. The checks sit at the start, a quarter and three quarters of a 60 second cycle, where a
// sine is 0, 1 and -1.
TEST(SmcHidDescription, HidSensorMayVaryWithTime) {
  auto clock = std::make_shared<ManualClock>();
  auto p = testing::simulated(
      R"({"hid": {"sensors": [{"product": "PMU tdie1", "celsius": 50, "swing": 4, "period": 60}]}})", clock);
  auto& hid = *p.hid;
  EXPECT_NEAR(hw::hidCelsius(hid).value_or(0), 50, 1e-9);
  clock->advance(15);
  // A quarter of the cycle: 50 + 4 = 54.
  EXPECT_NEAR(hw::hidCelsius(hid).value_or(0), 54, 1e-9);
  clock->advance(30);
  // The advances add up, so this is 45 seconds in, three quarters of the cycle: 50 - 4 = 46.
  EXPECT_NEAR(hw::hidCelsius(hid).value_or(0), 46, 1e-9);
}

// The example machines load and answer like the machines they describe.
class ExampleMachine : public ::testing::Test {
 protected:
  Platform load(const char* file) {
    // The path is built from the source directory set at compile time, so the tests find the
    // examples whatever the working directory is.
    return testing::simulatedFile(std::string(PENDRA_SOURCE_DIR) + "/examples/machines/" + file,
                                  std::make_shared<ManualClock>());
  }
  // A key that cannot be read gives 0, which matches none of the four-character codes, so
  // comparing the type also checks that the key exists.
  static std::uint32_t typeOf(Platform& p, std::uint32_t conn, const char* key) {
    const auto r = hw::smcRead(*p.smc, conn, key);
    return r ? r->type : 0;
  }
};

TEST_F(ExampleMachine, TwoFanLaptop) {
  Platform p = load("macbook-pro-m2.json");
  const auto conn = hw::smcOpen(*p.smc);
  ASSERT_TRUE(conn);
  // A missing or non-numeric key becomes -1. That lies below every lower bound used in this test,
  // so the range checks further down also fail for an absent key.
  auto n = [&](const char* key) { return hw::smcNumber(*p.smc, *conn, key).value_or(-1); };
  EXPECT_EQ(n("FNum"), 2);
  // Type codes are always four characters, so the space in "flt " is part of the code and must be
  // kept.
  EXPECT_EQ(typeOf(p, *conn, "F0Ac"), hw::fourCC("flt "));
  EXPECT_EQ(typeOf(p, *conn, "F1Ac"), hw::fourCC("flt "));
  EXPECT_EQ(typeOf(p, *conn, "F0md"), hw::fourCC("ui8 "));
  EXPECT_EQ(typeOf(p, *conn, "F1md"), hw::fourCC("ui8 "));
  EXPECT_TRUE(hw::smcRead(*p.smc, *conn, "Ftst"));
  // If both limits were missing, both would read -1 and the strict comparison would fail.
  EXPECT_GT(n("F0Mx"), n("F0Mn"));
  // The bounds are deliberately wide: they catch a wrong scale or a missing key, while the
  // example's exact wattages stay free to change.
  for (const char* key : {"PSTR", "PCPC", "PCPT"}) EXPECT_TRUE(n(key) > 0.2 && n(key) < 250) << key;
  for (const char* key : {"PCPG", "PGTR"}) EXPECT_TRUE(n(key) > 0.05 && n(key) < 150) << key;
  // The SMC connection is finished with here, and closing it first means that the assertion on the
  // HID reading cannot return past an open one.
  p.smc->close(*conn);
  const auto celsius = hw::hidCelsius(*p.hid);
  ASSERT_TRUE(celsius);
  EXPECT_GT(*celsius, 30);
}

TEST_F(ExampleMachine, OneFanDesktop) {
  Platform p = load("imac-intel.json");
  const auto conn = hw::smcOpen(*p.smc);
  ASSERT_TRUE(conn);
  // The optional itself is compared with 1, so an unreadable key fails the check just as a wrong
  // count does.
  EXPECT_EQ(hw::smcNumber(*p.smc, *conn, "FNum"), 1);
  // This machine's fan speed and temperature use fixed-point types, fpe2 and sp78, where the
  // two-fan laptop's fan speeds are "flt ". Together the examples take the decoder through both
  // families.
  EXPECT_EQ(typeOf(p, *conn, "F0Ac"), hw::fourCC("fpe2"));
  EXPECT_EQ(typeOf(p, *conn, "TC0P"), hw::fourCC("sp78"));
  // A missing key falls back to 0, which is outside the range checked below.
  const double tc0p = hw::smcNumber(*p.smc, *conn, "TC0P").value_or(0);
  EXPECT_TRUE(tc0p > 20 && tc0p < 120);
  p.smc->close(*conn);
}

TEST_F(ExampleMachine, FanlessLaptop) {
  Platform p = load("macbook-air-m1.json");
  const auto conn = hw::smcOpen(*p.smc);
  ASSERT_TRUE(conn);
  // The fan count must be present and equal to zero. An empty optional does not equal 0, so a
  // description that merely leaves FNum out would fail.
  EXPECT_EQ(hw::smcNumber(*p.smc, *conn, "FNum"), 0);
  // With no fans there must be no fan keys either, so code that probes for them gets an empty
  // result and not a speed of zero.
  EXPECT_FALSE(hw::smcRead(*p.smc, *conn, "F0Ac"));
  EXPECT_FALSE(hw::smcRead(*p.smc, *conn, "F1Ac"));
  p.smc->close(*conn);
  // Only the presence of a reading is required, since a fanless machine still reports its
  // processor temperature.
  EXPECT_TRUE(hw::hidCelsius(*p.hid));
}

}  // namespace
}  // namespace pendra::platform::sim
