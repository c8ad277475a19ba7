// The manual lease: the watchdog's heartbeat and thermal releases, power
// notifications, the hand-back at start-up and the orderly shutdown.

#include <gtest/gtest.h>

#include <thread>

#include "tests/fanhelper/rig.h"

namespace pendra::testing {
namespace {

// Takes the fans with a manual request, then makes the lease end and checks who holds them
// afterwards. Tests move the rig's clocks, set its thermometer or call the handler that
// PowerSource received, and run watchdog() by hand, as nothing ticks by itself. Results are read
// from the controller on its queue, from the request log, and from the keys through a separate
// connection. A PowerSource must be registered before its handler is called. Two table suites
// cover the holds that refuse manual and the clearing of "Ftst".
constexpr const char* kManual = R"({"cmd":"manual","rpm":3000})";

// A power source the test drives; it notes each acknowledgement and what
// fan 0's mode key held at that moment.
class PowerSource final : public platform::PowerEvents {
 public:
  explicit PowerSource(Rig& rig) : rig_(rig) {}
  bool registerForSystemPower(Handler h) override {
    handler = std::move(h);
    return true;
  }
  void allowPowerChange(std::uintptr_t argument) override {
    acknowledged.push_back(argument);
    // Read while the acknowledgement is being made, so it proves the order: a 0 means the fans
    // were handed back first. The read bypasses the request log, and -1 marks a key without a
    // value.
    modeAtAck.push_back(rig_.value("F0md").value_or(-1));
  }
  Handler handler;
  std::vector<std::uintptr_t> acknowledged;
  std::vector<double> modeAtAck;

 private:
  // The rig must outlive this object, so tests declare it first.
  Rig& rig_;
};

// Read on the controller's queue, so it cannot meet an operation that is half done.
std::optional<fanhelper::Revert> lastRevert(Rig& rig) {
  return rig.on([&] { return rig.c().lastRevert(); });
}
bool manual(Rig& rig) {
  return rig.on([&] { return rig.c().manual(); });
}

TEST(Watchdog, SilentHostLosesTheFansAfterMoreThanEightSeconds) {
  Rig rig;
  rig.heat->celsius = 61.5;
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  rig.advance(8.0);
  // Leaves only the writes of the next tick in the log, so each target must show up exactly once.
  rig.log->requests.clear();
  rig.c().watchdog();  // exactly 8 s: not yet; the targets are re-asserted
  EXPECT_TRUE(manual(rig));
  EXPECT_EQ(rig.log->writes("F0Tg"), std::vector<double>{3000});
  EXPECT_EQ(rig.log->writes("F1Tg"), std::vector<double>{3000});

  rig.advance(0.5);
  // Silence is now 8.5 s. The earlier tick did not count as a beat, or it would be only 0.5 s.
  rig.c().watchdog();
  EXPECT_FALSE(manual(rig));
  EXPECT_EQ(rig.value("F0md"), 0);
  EXPECT_EQ(rig.value("F1md"), 0);
  EXPECT_EQ(rig.value("Ftst"), 0);
  const auto revert = lastRevert(rig);
  ASSERT_TRUE(revert);
  EXPECT_EQ(revert->reason, "heartbeat");
  EXPECT_EQ(revert->at, "2025-01-31T12:35:04Z");  // 8.9 s after the start (two unlock pauses), whole seconds
  EXPECT_EQ(revert->celsius, 61.5);
}

TEST(Watchdog, AnyRequestKeepsTheLease) {
  Rig rig;
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  for (const char* line : {"not json", R"({"cmd":"status"})", "[1,2]", R"({"cmd":"nope"})"}) {
    // By the tick below, 8.4 s have passed since the previous request, so the fans stay manual
    // only if this line, valid or not, renewed the lease.
    rig.advance(7.9);
    fanhelper::handle(rig.c(), line);
    rig.advance(0.5);
    rig.c().watchdog();
    EXPECT_TRUE(manual(rig)) << line;
  }
}

TEST(Watchdog, LeaseIsMeasuredOnTheMonotonicClock) {
  Rig rig;
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  // An hour would end the lease at once if it were measured on this clock.
  rig.wall->advance(3600);  // the wall clock set forward
  rig.c().watchdog();
  EXPECT_TRUE(manual(rig));
  rig.wall->advance(-7200);  // and back
  // The wall clock now stands an hour behind its start, yet 8.1 s on the monotonic clock end the
  // lease.
  rig.mono->advance(8.1);
  rig.c().watchdog();
  EXPECT_FALSE(manual(rig));
}

struct TickCase {
  const char* name;
  std::optional<double> celsius;
  double silentFor;
  std::optional<std::string> reason;  // absent: still manual
};

class WatchdogTick : public ::testing::TestWithParam<TickCase> {};

// Heat is judged before silence: at 99 degrees after 20 s both limits are passed, and the record
// says "thermal".
TEST_P(WatchdogTick, HotBeforeStale) {
  const auto& k = GetParam();
  Rig rig;
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  // Set only after the request, which would be refused with a thermal hold on a machine that is
  // already hot.
  rig.heat->celsius = k.celsius;
  rig.advance(k.silentFor);
  rig.c().watchdog();
  const auto revert = lastRevert(rig);
  EXPECT_EQ(manual(rig), !k.reason);
  ASSERT_EQ(revert.has_value(), k.reason.has_value());
  if (!revert) return;
  EXPECT_EQ(revert->reason, *k.reason);
  // Without a sensor both sides are empty and compare equal, so the record must not invent a
  // temperature.
  EXPECT_EQ(revert->celsius, k.celsius);
}

// The thermal limit is inclusive, 95.0 releases and 94.9 does not, whereas the lease needs more
// than 8 s, hence 8.01. A missing temperature alone never counts as hot.
INSTANTIATE_TEST_SUITE_P(Cases, WatchdogTick,
                         ::testing::Values(TickCase{"AtTheLimit", 95.0, 1, "thermal"},
                                           TickCase{"JustBelow", 94.9, 1, std::nullopt},
                                           TickCase{"HotAndStale", 99, 20, "thermal"},
                                           TickCase{"StaleNoTemperature", std::nullopt, 8.01, "heartbeat"},
                                           TickCase{"NoTemperature", std::nullopt, 1, std::nullopt}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Watchdog, ThermalLimitIsASetting) {
  Rig rig(twoFans(), fanhelper::Settings{.heartbeatSec = 2.0, .thermalLimit = 80.0});
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  rig.heat->celsius = 80.0;
  rig.c().watchdog();
  EXPECT_EQ(lastRevert(rig)->reason, "thermal");
  // It is still 80 degrees, but the lowered limit alone does not refuse a new request.
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  // Takes the heat away, so that the 2.5 s of silence, over the 2 s set above, is the only cause
  // left.
  rig.heat->celsius.reset();
  rig.advance(2.5);
  rig.c().watchdog();
  EXPECT_EQ(lastRevert(rig)->reason, "heartbeat");
}

TEST(Watchdog, AutomaticModeIsIdle) {
  Rig rig;
  rig.heat->celsius = 110;
  rig.advance(100);
  rig.c().watchdog();
  // Looks at all requests, not just writes: an idle tick does not even read the SMC, though heat
  // and silence are both far over their limits.
  EXPECT_TRUE(rig.log->requests.empty());
  EXPECT_FALSE(lastRevert(rig));
}

TEST(Power, SleepInManualModeHandsBackBeforeTheAcknowledgement) {
  for (std::uint32_t message : {platform::kSystemWillSleep, platform::kSystemWillPowerOff}) {
    Rig rig;
    auto power = std::make_shared<PowerSource>(rig);
    ASSERT_TRUE(rig.c().registerSleep(power));
    rig.heat->celsius = 55;
    ASSERT_TRUE(rig.request(kManual)["ok"]);
    // Shows the key really was 1, so the 0 seen at the acknowledgement comes from the hand-back.
    ASSERT_EQ(rig.value("F0md"), 1);
    power->handler(message, 77);
    EXPECT_FALSE(manual(rig));
    EXPECT_EQ(power->acknowledged, std::vector<std::uintptr_t>{77});
    EXPECT_EQ(power->modeAtAck, std::vector<double>{0});
    ASSERT_TRUE(lastRevert(rig));
    EXPECT_EQ(lastRevert(rig)->reason, "sleep");
    EXPECT_EQ(lastRevert(rig)->celsius, 55);
  }
}

// Nothing is read or written, and no revert is recorded, because there was nothing to release. The
// message also starts the sleep hold, which the SleepInAutomaticMode case of Holds checks.
TEST(Power, SleepInAutomaticModeOnlyRefreshesTheHeartbeat) {
  Rig rig;
  auto power = std::make_shared<PowerSource>(rig);
  ASSERT_TRUE(rig.c().registerSleep(power));
  rig.advance(30);
  power->handler(platform::kSystemWillSleep, 5);
  EXPECT_EQ(power->acknowledged, std::vector<std::uintptr_t>{5});
  EXPECT_FALSE(lastRevert(rig));
  EXPECT_TRUE(rig.log->requests.empty());
  EXPECT_EQ(rig.on([&] { return rig.c().lastBeat(); }), rig.mono->now());
}

TEST(Power, CanSleepIsAcknowledgedAndOtherMessagesIgnored) {
  Rig rig;
  auto power = std::make_shared<PowerSource>(rig);
  ASSERT_TRUE(rig.c().registerSleep(power));
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  rig.log->requests.clear();
  power->handler(platform::kCanSystemSleep, 9);
  EXPECT_EQ(power->acknowledged, std::vector<std::uintptr_t>{9});
  // These carry the argument 10, so a wrong acknowledgement would show up next to the 9.
  for (std::uint32_t other : {0xE0000310u, 0xE0000320u, 0u}) power->handler(other, 10);
  EXPECT_EQ(power->acknowledged, std::vector<std::uintptr_t>{9});
  EXPECT_TRUE(manual(rig));
  EXPECT_TRUE(rig.log->writtenKeys().empty());
  EXPECT_FALSE(lastRevert(rig));
}

// A release that must stick: "manual" is refused, writing nothing, however
// often it is sent, until the machine has cooled below 90 degrees or has
// woken; "auto" does not lift it.
struct HoldCase {
  const char* name;
  // Whether the fans are taken before the cause; a hold must also start when there is nothing to
  // release.
  bool manualFirst;
  void (*cause)(Rig&, PowerSource&);
  // The code of a refused "manual"; the next field is the same hold as the "hold" member of other
  // replies names it.
  const char* code;
  const char* hold;
  void (*lift)(Rig&, PowerSource&);
};
// Lets GoogleTest print the case name instead of the raw bytes of the struct. It is found by the
// argument's type, so it must stay in the same namespace.
void PrintTo(const HoldCase& h, std::ostream* os) { *os << h.name; }

class Holds : public ::testing::TestWithParam<HoldCase> {};

TEST_P(Holds, RefuseManualUntilLifted) {
  const HoldCase& h = GetParam();
  Rig rig;
  auto power = std::make_shared<PowerSource>(rig);
  ASSERT_TRUE(rig.c().registerSleep(power));
  rig.heat->celsius = 50;
  if (h.manualFirst) {
    ASSERT_TRUE(rig.request(kManual)["ok"]);
  }
  h.cause(rig, *power);
  EXPECT_FALSE(manual(rig));
  rig.log->requests.clear();
  // Six requests over 3 s, each followed by a tick, stand for a host that keeps asking. Neither
  // the repeats nor the ticks may wear the hold down.
  for (int i = 0; i < 6; ++i) {
    const json reply = rig.request(kManual);
    EXPECT_EQ(reply, (json{{"ok", false}, {"code", h.code}, {"installed", true}}));
    rig.advance(0.5);
    rig.c().watchdog();
  }
  EXPECT_EQ(rig.request(R"({"cmd":"auto"})")["hold"], h.hold);
  EXPECT_EQ(rig.request(kManual)["code"], h.code);
  // The log was cleared after the cause, so these two lines cover every refused request as well as
  // the "auto".
  EXPECT_EQ(rig.log->writes("F0Tg"), std::vector<double>{});
  EXPECT_EQ(rig.log->writes("F0md"), std::vector<double>{0});  // the "auto"

  h.lift(rig, *power);
  const json status = rig.request(R"({"cmd":"status"})");
  EXPECT_FALSE(status.contains("hold"));
  EXPECT_EQ(rig.request(kManual)["manual"], true);
}

void hot(Rig& rig, PowerSource&) {
  rig.heat->celsius = 96;
  rig.c().watchdog();
  rig.heat->celsius = 92;  // cooler, but not cool enough
}
void alreadyHot(Rig& rig, PowerSource&) { rig.heat->celsius = 97; }  // no release: never manual
// Tries the margin from both sides: 90 still refuses and 89.9 lifts the hold.
void cooled(Rig& rig, PowerSource&) {
  rig.heat->celsius = 90;  // the margin itself still holds
  rig.c().watchdog();
  EXPECT_EQ(rig.request(kManual)["code"], "THERMAL_HOLD");
  rig.heat->celsius = 89.9;
  rig.c().watchdog();
}
void sleeps(Rig&, PowerSource& power) { power.handler(platform::kSystemWillSleep, 1); }
void powersOff(Rig&, PowerSource& power) { power.handler(platform::kSystemWillPowerOff, 2); }
void wakes(Rig& rig, PowerSource& power) {
  // With both reasons present the reply names the sleep hold, so that one is judged before heat.
  rig.heat->celsius = 99;
  power.handler(platform::kCanSystemSleep, 3);  // not a wake
  EXPECT_EQ(rig.request(kManual)["code"], "SLEEP_HOLD");
  // Cooled before the wake, or the thermal hold would refuse the manual that the test sends next.
  rig.heat->celsius = 50;
  power.handler(platform::kSystemHasPoweredOn, 4);
}

// Each kind of hold is entered both from manual and from automatic mode. A power-off shares the
// sleep hold and is likewise lifted by the power-on message.
INSTANTIATE_TEST_SUITE_P(
    Cases, Holds,
    ::testing::Values(HoldCase{"ThermalRelease", true, hot, "THERMAL_HOLD", "thermal", cooled},
                      HoldCase{"ManualAt97Degrees", false, alreadyHot, "THERMAL_HOLD", "thermal", cooled},
                      HoldCase{"SleepInManualMode", true, sleeps, "SLEEP_HOLD", "sleep", wakes},
                      HoldCase{"SleepInAutomaticMode", false, sleeps, "SLEEP_HOLD", "sleep", wakes},
                      HoldCase{"PowerOff", true, powersOff, "SLEEP_HOLD", "sleep", wakes}),
    [](const auto& p) { return std::string(p.param.name); });

// The plain base class stands for a platform without power messages; registerSleep has to report
// that as false.
TEST(Power, SourceWithoutNotificationsIsSilent) {
  Rig rig;
  EXPECT_FALSE(rig.c().registerSleep(std::make_shared<platform::PowerEvents>()));
}

TEST(Startup, FansLeftManualAreHandedBack) {
  json smc = twoFans();
  // The machine is changed before the rig is built, because the simulation starts from a text copy
  // of this JSON.
  smc["keys"]["Ftst"]["value"] = 1;
  smc["keys"]["F1md"]["value"] = 1;
  Rig rig(smc);
  rig.heat->celsius = 70;
  EXPECT_TRUE(rig.c().recoverAtStartup());
  EXPECT_EQ(rig.value("F1md"), 0);
  EXPECT_EQ(rig.value("Ftst"), 0);
  // Only F1md was manual, yet both mode keys are written, and "Ftst" comes after them.
  EXPECT_EQ(rig.log->writtenKeys(), (std::vector<std::string>{"F0md", "F1md", "Ftst"}));
  const auto revert = lastRevert(rig);
  ASSERT_TRUE(revert);
  EXPECT_EQ(revert->reason, "startup");
  EXPECT_EQ(revert->at, "2025-01-31T12:34:56Z");
  EXPECT_EQ(revert->celsius, 70);
  EXPECT_EQ(rig.request(R"({"cmd":"status"})")["revert"]["reason"], "startup");
}

// "Ftst" left at 1 goes back to 0 whoever set it and whatever the mode
// keys say: at start-up, and at every release.
struct UnlockLeft {
  const char* name;
  // Runs after "Ftst" has been set to 1, and changes only what else the controller will find.
  void (*machine)(json& smc);
  void (*act)(Rig& rig);
};
void PrintTo(const UnlockLeft& u, std::ostream* os) { *os << u.name; }

class UnlockKeyLeft : public ::testing::TestWithParam<UnlockLeft> {};

TEST_P(UnlockKeyLeft, IsClearedByTheNextHandBack) {
  json smc = twoFans();
  smc["keys"]["Ftst"]["value"] = 1;
  GetParam().machine(smc);
  Rig rig(smc);
  GetParam().act(rig);
  EXPECT_EQ(rig.value("Ftst"), 0);
  EXPECT_FALSE(manual(rig));
}

// With no mode keys to look at, "Ftst" is the only sign that something was left behind.
void noModeKeys(json& smc) {
  smc["keys"].erase("F0md");
  smc["keys"].erase("F1md");
}
// Keeps the keys as twoFans gives them, so the fans look automatic and only "Ftst" is out of
// place.
void modeKeysAutomatic(json&) {}
void fansAlreadyManual(json& smc) {
  smc["keys"]["F0md"]["value"] = 1;
  smc["keys"]["F1md"]["value"] = 1;
}
void recovers(Rig& rig) {
  EXPECT_TRUE(rig.c().recoverAtStartup());
  EXPECT_EQ(lastRevert(rig)->reason, "startup");
}
// The controller never writes "Ftst" when it takes these fans, so its release cannot rely on
// having set the key itself.
void adoptsThenAuto(Rig& rig) {
  ASSERT_TRUE(rig.request(kManual)["manual"]);
  EXPECT_EQ(rig.log->writes("Ftst"), std::vector<double>{});  // taken over as they were
  rig.request(R"({"cmd":"auto"})");
}
void adoptsThenLeaseEnds(Rig& rig) {
  ASSERT_TRUE(rig.request(kManual)["manual"]);
  // 9 s is past the 8 s lease, so the tick does the hand-back instead of a request.
  rig.advance(9);
  rig.c().watchdog();
  EXPECT_EQ(lastRevert(rig)->reason, "heartbeat");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnlockKeyLeft,
    ::testing::Values(UnlockLeft{"AtStartUpWithoutModeKeys", noModeKeys, recovers},
                      UnlockLeft{"AtStartUpWithTheModeKeysAutomatic", modeKeysAutomatic, recovers},
                      UnlockLeft{"AdoptedFansThenAuto", fansAlreadyManual, adoptsThenAuto},
                      UnlockLeft{"AdoptedFansThenTheLeaseEnds", fansAlreadyManual, adoptsThenLeaseEnds}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Startup, AutomaticFansAreLeftAlone) {
  Rig rig;
  EXPECT_FALSE(rig.c().recoverAtStartup());
  // Only writes are checked here, since finding out that the fans are automatic may take reads.
  EXPECT_TRUE(rig.log->writtenKeys().empty());
  EXPECT_FALSE(lastRevert(rig));
}

TEST(Shutdown, RestoresAutomaticAndRefusesLaterChanges) {
  Rig rig;
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  rig.c().shutdown();
  EXPECT_EQ(rig.value("F0md"), 0);
  EXPECT_EQ(rig.value("F1md"), 0);
  EXPECT_EQ(rig.value("Ftst"), 0);
  EXPECT_FALSE(lastRevert(rig));  // told to stop: no record
  rig.log->requests.clear();

  // Compared as text, so the members stand in sorted order. After the shutdown a manual request is
  // answered as if there were no SMC.
  EXPECT_EQ(fanhelper::handle(rig.c(), kManual), R"({"code":"NO_SMC","installed":true,"ok":false})");
  // Long past the lease: neither this tick nor the status below may reach the SMC again.
  rig.advance(20);
  rig.c().watchdog();
  EXPECT_EQ(rig.request(R"({"cmd":"status"})")["fans"], json::array());
  EXPECT_TRUE(rig.log->requests.empty());
  EXPECT_EQ(rig.value("F0md"), 0);
}

// The outer operation already holds the queue when watchdog() asks for it. If the inner call
// waited for its turn, the test would hang here.
TEST(Queue, ReleaseInsideAnOperationDoesNotWaitOnItself) {
  Rig rig;
  ASSERT_TRUE(rig.request(kManual)["ok"]);
  rig.advance(9);
  rig.on([&] { rig.c().watchdog(); });  // entered again from inside: runs in place
  EXPECT_FALSE(manual(rig));
}

TEST(Queue, RequestsWatchdogAndPowerFromManyThreads) {
  // No unlock pauses: the clocks stay still while the threads run.
  json smc = twoFans();
  // Without the lock the mode keys take a write at once, so the pause callback, which moves the
  // clocks and counts without any locking, is not run from several threads.
  for (const char* k : {"F0md", "F1md"}) smc["keys"][k].erase("lock");
  Rig rig(smc);
  auto power = std::make_shared<PowerSource>(rig);
  ASSERT_TRUE(rig.c().registerSleep(power));
  std::vector<std::thread> threads;
  for (const char* line : {kManual, R"({"cmd":"status"})", R"({"cmd":"auto"})", R"({"cmd":"manual"})"}) {
    threads.emplace_back([&rig, line] {
      for (int i = 0; i < 200; ++i) {
        const auto reply = json::parse(fanhelper::handle(rig.c(), line));
        // Only the presence of "ok" is certain: which requests succeed depends on how the threads
        // interleave, and once a sleep message has arrived, manual is refused, as no wake follows.
        EXPECT_TRUE(reply.contains("ok"));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) rig.c().watchdog();
  });
  // One thread alone sends power messages, because PowerSource appends to its lists without a
  // lock.
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) power->handler(platform::kSystemWillSleep, 1);
  });
  // All threads must have ended before the list is read; each of the 50 messages has to be
  // acknowledged, whether or not the fans were manual.
  for (auto& t : threads) t.join();
  EXPECT_EQ(power->acknowledged.size(), 50u);
}

}  // namespace
}  // namespace pendra::testing
