// The simulated machine's heat: the model on its own, the "thermal" section
// as a description gives it, and the temperatures it drives as the fans move,
// minutes of machine time on a clock the test moves.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "hw/codecs.h"
#include "hw/hid.h"
#include "hw/smcclient.h"
#include "platform/sim/machine.h"
#include "platform/sim/thermal.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/simulated.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::sim {
namespace {

// A body that starts at the ambient temperature, so any rise comes from the heat alone.
// `fanConductance` applies per 1000 rpm of all fans together: 3000 rpm adds 0.5 * 3 = 1.5 W/K to
// the 0.5 it has with the fans stopped.
ThermalSetup body() {
  ThermalSetup s;
  s.ambient = 25;
  s.start = 25;
  s.mass = 60;
  s.conductance = 0.5;
  s.fanConductance = 0.5;
  s.heat = {{0, 10}, {100, 40}, {400, 5}};
  return s;
}

TEST(ThermalModel, HeatFollowsItsSchedule) {
  const ThermalSetup s = body();
  EXPECT_EQ(heatAt(s, 0), 10);
  // A step takes effect exactly at its own time: 99.9 still belongs to the first, 100 already to
  // the second. The last step holds for good, as the reading at 1e6 shows.
  EXPECT_EQ(heatAt(s, 99.9), 10);
  EXPECT_EQ(heatAt(s, 100), 40);
  EXPECT_EQ(heatAt(s, 1e6), 5);
  ThermalSetup late = s;
  late.heat = {{50, 20}};
  EXPECT_EQ(heatAt(late, 10), 0) << "nothing before the first step";
}

TEST(ThermalModel, SettlesWhereHeatMeetsCooling) {
  ThermalSetup s = body();
  s.heat = {{0, 30}};
  // 0.5 W/K still, 1.5 W/K more with 3000 rpm of fans: 30 W settles 60 K
  // above the ambient with the fans stopped and 15 K with them.
  EXPECT_NEAR(advanceThermal(s, 25, 0, 1e5, 0), 85, 1e-6);
  // 25 + 30 / 2 = 40, the same figure `settledCelsius` gives directly on the next line.
  EXPECT_NEAR(advanceThermal(s, 25, 0, 1e5, 3000), 40, 1e-6);
  EXPECT_DOUBLE_EQ(settledCelsius(s, 30, 3000), 40);
  // One time constant (mass over conductance, 30 s at 2 W/K) covers 1 - 1/e of the way.
  EXPECT_NEAR(advanceThermal(s, 25, 0, 30, 3000), 40 - 15 / std::exp(1.0), 1e-9);
}

// Callers may advance the model in steps of any length, so the result must not depend on how the
// time is cut. The single call crosses the heat steps at 100 and 400 seconds and has to split
// itself there; the one-second pieces happen to meet them at their edges.
TEST(ThermalModel, PiecesGiveTheSameAsOneStep) {
  const ThermalSetup s = body();
  for (double fans : {0.0, 1500.0, 6000.0}) {
    const double whole = advanceThermal(s, 30, 0, 600, fans);
    double pieces = 30;
    // Each piece starts from the temperature the one before ended with, which is all that has to
    // be carried along besides the time.
    for (int i = 0; i < 600; ++i) pieces = advanceThermal(s, pieces, i, i + 1, fans);
    EXPECT_NEAR(whole, pieces, 1e-9) << fans;
  }
}

TEST(ThermalModel, MoreFanCoolsMore) {
  const ThermalSetup s = body();
  // Higher than any result, so the first speed passes and sets the mark for the next.
  double last = 1e9;
  for (double fans : {0.0, 2000.0, 4000.0, 8000.0}) {
    const double c = advanceThermal(s, 25, 0, 300, fans);
    EXPECT_LT(c, last) << fans;
    last = c;
  }
}

// A two-fan machine whose heat steps from 10 to 40 watts at 60 seconds; the
// processor sensor and one SMC key read the model.
const char* kThermalMachine = R"({
  "smc": {
    "keys": {
      "FNum": {"type": "ui8 ", "value": 2},
      "F0Ac": {"type": "flt ", "value": 1200}, "F0Mn": {"type": "flt ", "value": 1200},
      "F0Mx": {"type": "flt ", "value": 6000}, "F0Tg": {"type": "flt ", "value": 1200, "writable": true},
      "F0md": {"type": "ui8 ", "value": 0, "writable": true},
      "F1Ac": {"type": "flt ", "value": 1200}, "F1Mn": {"type": "flt ", "value": 1200},
      "F1Mx": {"type": "flt ", "value": 6000}, "F1Tg": {"type": "flt ", "value": 1200, "writable": true},
      "F1md": {"type": "ui8 ", "value": 0, "writable": true},
      "TC0P": {"type": "sp78", "value": 30}
    },
    "fans": [{"autoRpm": 1200, "rampRpmPerSec": 600}, {"autoRpm": 1200, "rampRpmPerSec": 600}]
  },
  "hid": {"sensors": [{"product": "PMU tdie1"}, {"product": "NAND CH0 temp", "celsius": 38}]},
  "thermal": {
    "ambient": 25, "start": 40, "mass": 60, "conductance": 0.5, "fanConductance": 0.5,
    "heat": [{"at": 0, "watts": 10}, {"at": 60, "watts": 40}],
    "keys": ["TC0P"], "sensors": ["PMU tdie1"]
  }
})";

double hidProcessor(Platform& p) { return hw::hidCelsius(*p.hid).value_or(-1); }

// Opens and closes a connection for every read, so a test can mix reads and writes without holding
// one. Failure to open or to read gives -1.
double key(Platform& p, const char* name) {
  const auto conn = hw::smcOpen(*p.smc);
  const double v = conn ? hw::smcNumber(*p.smc, *conn, name).value_or(-1) : -1;
  if (conn) p.smc->close(*conn);
  return v;
}

// Puts both fans under manual control and gives them one target. The write results are not checked
// here; tests see the effect in the speeds and temperatures read afterwards. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void manual(Platform& p, double rpm) {
  const auto conn = hw::smcOpen(*p.smc);
  ASSERT_TRUE(conn);
  for (const char* k : {"F0md", "F1md"}) hw::smcWriteNumber(*p.smc, *conn, k, 1);
  for (const char* k : {"F0Tg", "F1Tg"}) hw::smcWriteNumber(*p.smc, *conn, k, rpm);
  p.smc->close(*conn);
}

TEST(ThermalMachine, DrivesTheSensorAndTheKeyItNames) {
  // Without a clock argument the helper makes one itself and returns it beside the platform, as
  // `m.clock` and `m.p`.
  auto m = testing::simulated(kThermalMachine);
  // The sensor has no celsius of its own, so 40 can only come from the model's start. TC0P is
  // described as 30 and must read 40 as well: the model's value replaces it.
  EXPECT_NEAR(hidProcessor(m.p), 40, 1e-9);
  EXPECT_NEAR(key(m.p, "TC0P"), 40, 0.01);  // sp78 holds 1/256 degree steps
  // 10 W with 2400 rpm of fans: settles at 25 + 10 / 1.7.
  m.clock->advance(59);
  // One second before the heat steps up, so it is still cooling on 10 W. The time constant is 60 /
  // 1.7, about 35 s, which puts the value near 32.6.
  const double warm = hidProcessor(m.p);
  EXPECT_LT(warm, 40);
  EXPECT_NEAR(key(m.p, "TC0P"), warm, 0.01);
  // The other sensor keeps its own reading.
  const auto all = hw::hidTemperatures(*m.p.hid);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].celsius, 38);
}

TEST(ThermalMachine, AHeatStepWarmsItAndTheFansCoolIt) {
  // Two identical machines through the same heat step; one with its fans at full speed.
  auto still = testing::simulated(kThermalMachine), cooled = testing::simulated(kThermalMachine);
  manual(cooled.p, 6000);
  // Both machines are read every second, as a monitor would, and the readings are dropped. Ten
  // minutes leaves many time constants after the heat step at 60 seconds, so both have settled by
  // the end.
  for (int s = 0; s < 600; ++s) {
    still.clock->advance(1);
    cooled.clock->advance(1);
    hidProcessor(still.p);
    hidProcessor(cooled.p);
  }
  // Settled: 40 W through 0.5 + 0.5 * 2.4 and through 0.5 + 0.5 * 12 W/K.
  EXPECT_NEAR(hidProcessor(still.p), 25 + 40 / 1.7, 0.05);
  EXPECT_NEAR(hidProcessor(cooled.p), 25 + 40 / 6.5, 0.05);
  // The climb from 1200 to 6000 at 600 rpm per second takes 8 seconds, so the speed has long been
  // steady at its target.
  EXPECT_NEAR(key(cooled.p, "F0Ac"), 6000, 1e-6);
}

TEST(ThermalMachine, ReadEveryTickOrOnceTheSame) {
  // The fans ramp while the heat moves: reading often or rarely gives one history.
  auto often = testing::simulated(kThermalMachine), rarely = testing::simulated(kThermalMachine);
  manual(often.p, 5000);
  manual(rarely.p, 5000);
  for (int s = 0; s < 300; ++s) {
    often.clock->advance(1);
    hidProcessor(often.p);
  }
  rarely.clock->advance(300);
  // While the fans ramp, for the first 6.3 seconds or so, the conductance itself is changing, so
  // the two histories are held to 0.05 degrees and not to the 1e-9 used for constant speeds.
  EXPECT_NEAR(hidProcessor(often.p), hidProcessor(rarely.p), 0.05);
}

// Two platforms with the same clock and state file stand in for two processes. Only the daemon
// writes, so whatever the collector sees of the fans must have come through the file.
TEST(ThermalMachine, OneHeatForEveryProcessSharingTheState) {
  testing::TempFolder dir;
  const std::string state = dir.file("smc-state");
  auto clock = std::make_shared<ManualClock>(100);
  Platform daemon = testing::simulated(kThermalMachine, clock);
  Platform collector = testing::simulated(kThermalMachine, clock);
  for (Platform* p : {&daemon, &collector}) {
    // `Platform` holds the SMC by its general interface, while `shareState` belongs to the
    // simulated one. It returns something only when the file is refused, hence the ASSERT_FALSE.
    auto smc = std::dynamic_pointer_cast<VirtualSMC>(p->smc);
    ASSERT_TRUE(smc);
    ASSERT_FALSE(smc->shareState(state));
  }
  manual(daemon, 6000);
  clock->advance(120);
  const double seen = hidProcessor(collector);
  EXPECT_NEAR(seen, hidProcessor(daemon), 1e-9);
  EXPECT_NEAR(key(collector, "F1Ac"), 6000, 1e-6);
  // With 12000 rpm in all the body settles near 31.2. On fans of its own at 1200 rpm each, the
  // collector would be warming towards 48.5.
  EXPECT_LT(seen, 40);
}

TEST(ThermalMachine, RefusedWithTheirPath) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The smallest smc section a thermal section can rest on: one fan with its F0Ac, and TC0P as a
  // key the model could drive.
  const std::string smc =
      R"("smc": {"keys": {"F0Ac": {"type": "flt ", "value": 1200}, "TC0P": {"type": "sp78", "value": 30}},
                 "fans": [{"autoRpm": 1200}]})";
  // `more` is pasted between the two sections, so it must begin with its own comma, as the hid
  // case below does.
  const auto with = [&](const std::string& thermal, const std::string& more = "") {
    return "{" + smc + more + R"(, "thermal": )" + thermal + "}";
  };
  // Strings and not pointers, because `with` builds the texts at run time. The first row bypasses
  // `with`, since it is the one that must lack the smc section. Heat times must rise strictly: a
  // second step at 10 is refused even though it does not go backwards.
  const std::string cases[][2] = {
      {R"({"thermal": {"ambient": 25, "mass": 60, "conductance": 0.5}})",
       "thermal: needs the smc section (the fans that cool it)"},
      {with("[]"), "thermal: expected an object"},
      {with(R"({"mass": 60, "conductance": 0.5})"), "thermal.ambient: missing"},
      {with(R"({"ambient": 25, "conductance": 0.5})"), "thermal.mass: missing"},
      {with(R"({"ambient": 25, "mass": 0, "conductance": 0.5})"), "thermal.mass: out of range"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0})"), "thermal.conductance: out of range"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "fans": 1})"), "thermal.fans: unknown member"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "heat": [{"at": 10, "watts": 5}, {"at": 10, "watts": 6}]})"),
       "thermal.heat[1].at: expected a later time than the step before"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "heat": [{"at": 0, "watts": -1}]})"),
       "thermal.heat[0].watts: out of range"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "heat": [{"watts": 1}]})"),
       "thermal.heat[0].at: missing"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "keys": ["Tp0P"]})"),
       "thermal.keys[0]: no key \"Tp0P\""},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "sensors": ["PMU tdie1"]})"),
       "thermal.sensors: needs the hid section (the sensors it drives)"},
      {with(R"({"ambient": 25, "mass": 60, "conductance": 0.5, "sensors": ["PMU tdie2"]})",
            R"(, "hid": {"sensors": [{"product": "PMU tdie1"}]})"),
       "thermal.sensors[0]: no sensor of the hid section has the product \"PMU tdie2\""},
  };
  for (const auto& [text, message] : cases) {
    const auto loaded = loadMachineText(text, "m.json", std::make_shared<ManualClock>());
    EXPECT_FALSE(loaded.platform) << text;
    EXPECT_EQ(loaded.error, "m.json: " + message) << text;
  }
}

}  // namespace
}  // namespace pendra::platform::sim
