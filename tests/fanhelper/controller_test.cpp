// The controller over the virtual SMC: fan discovery, unlocking, targets and
// the way back to automatic control.

#include <gtest/gtest.h>

#include "tests/fanhelper/rig.h"

namespace pendra::testing {
namespace {

using fanhelper::Targets;

// Builds one SMC key for the virtual machine's JSON. The type is a four-character code, hence the
// trailing space in "ui8 " and "flt ". Keys that a test expects to be written need the writable
// flag.
json key(const char* type, double value, bool writable = false) {
  json k = {{"type", type}, {"value", value}};
  if (writable) k["writable"] = true;
  return k;
}

struct CountCase {
  const char* name;
  json keys;
  int expected;
};

class FanCount : public ::testing::TestWithParam<CountCase> {};

// "FNum" is cut to a whole number and capped at 8, so 2.75 gives 2 and 12 gives 8. Where it is
// missing, zero, negative or not a number, the fans are counted by their "F0Ac" and "F1Ac" speed
// keys instead.
TEST_P(FanCount, FromFNumElseFromTheSpeedKeys) {
  Rig rig(json{{"keys", GetParam().keys}});
  EXPECT_EQ(rig.on([&] { return rig.c().fanCount(); }), GetParam().expected);
}

// Not-a-number and infinity are given as raw hex because JSON has no way to write them as numbers.
// The infinite count comes without speed keys and must end at 0, not at the cap of 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, FanCount,
    ::testing::Values(
        CountCase{"ZeroWithBothSpeeds", {{"FNum", key("ui8 ", 0)}, {"F0Ac", key("flt ", 1)}, {"F1Ac", key("flt ", 1)}}, 2},
        CountCase{"ZeroWithFan0Only", {{"FNum", key("ui8 ", 0)}, {"F0Ac", key("flt ", 1)}}, 1},
        CountCase{"MissingWithBothSpeeds", {{"F0Ac", key("flt ", 1)}, {"F1Ac", key("flt ", 1)}}, 2},
        CountCase{"Twelve", {{"FNum", key("ui8 ", 12)}}, 8},
        CountCase{"Three", {{"FNum", key("ui8 ", 3)}}, 3},
        CountCase{"Fractional", {{"FNum", key("flt ", 2.75)}}, 2},
        CountCase{"Negative", {{"FNum", key("flt ", -3)}, {"F0Ac", key("flt ", 1)}}, 1},
        CountCase{"NotANumber", {{"FNum", {{"type", "flt "}, {"hex", "0000c07f"}}}, {"F0Ac", key("flt ", 1)}}, 1},
        CountCase{"Infinite", {{"FNum", {{"type", "flt "}, {"hex", "0000807f"}}}}, 0},
        CountCase{"Nothing", json::object(), 0}),
    [](const auto& param) { return std::string(param.param.name); });

// With no service to open, apply answers NO_SMC although the fan count is 0 as well: the
// connection is checked before the fans, so the caller learns the real cause.
TEST(Controller, NoSmcMeansNoFansAndNoSmcCode) {
  Rig rig(json{{"services", json::array()}});
  rig.on([&] {
    EXPECT_FALSE(rig.c().openSMC());
    EXPECT_EQ(rig.c().fanCount(), 0);
    EXPECT_TRUE(rig.c().fans().empty());
    EXPECT_FALSE(rig.c().tryUnlockOnce(0));
    auto r = rig.c().apply({{0, 2000}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, "NO_SMC");
  });
}

TEST(Controller, FansReadTheirSpeedsAndNames) {
  json smc = twoFans();
  // Claims a third fan that has no keys of its own, to show what fans() reports from defaults
  // alone.
  smc["keys"]["FNum"] = key("ui8 ", 3);
  Rig rig(smc);
  const auto fans = rig.on([&] { return rig.c().fans(); });
  ASSERT_EQ(fans.size(), 3u);
  EXPECT_EQ(fans[0].name, "Left");
  EXPECT_EQ(fans[1].name, "Right");
  // The fallback name counts from one while the index counts from zero, so index 2 is "Fan 3".
  EXPECT_EQ(fans[2].name, "Fan 3");
  EXPECT_EQ(fans[1].index, 1);
  EXPECT_EQ(fans[1].rpm, 1310);
  EXPECT_EQ(fans[1].maxRpm, 6241);
  // Fan 2 has no keys at all: no speed, the default range.
  EXPECT_EQ(fans[2].rpm, 0);
  EXPECT_EQ(fans[2].minRpm, 1200);
  EXPECT_EQ(fans[2].maxRpm, 5100);
}

// A bound left empty leaves its key out of the machine, so the controller has to use its default
// of 1200 or 5100.
struct ClampCase {
  const char* name;
  std::optional<double> minRpm, maxRpm;
  double target, written;
};

class Clamp : public ::testing::TestWithParam<ClampCase> {};

// The upper bound wins when the two contradict each other: with a minimum of 3000 and a maximum of
// 2000, a target of 2500 is written as 2000. A target that is not a number becomes the minimum, so
// it never reaches the SMC as it is.
TEST_P(Clamp, TargetIsWrittenWithinTheRange) {
  const auto& k = GetParam();
  // The mode key has no lock and there is no "Ftst", so the fan is taken at once and the case is
  // about the target alone.
  json keys = {{"FNum", key("ui8 ", 1)}, {"F0Ac", key("flt ", 1500)}, {"F0Tg", key("flt ", 0, true)},
               {"F0md", key("ui8 ", 0, true)}};
  if (k.minRpm) keys["F0Mn"] = key("flt ", *k.minRpm);
  if (k.maxRpm) keys["F0Mx"] = key("flt ", *k.maxRpm);
  Rig rig(json{{"keys", keys}});
  EXPECT_TRUE(rig.on([&] { return rig.c().apply({{0, k.target}}); }).ok);
  // The clamped speed is what gets remembered, not the requested one; a later re-assertion would
  // otherwise bring the unclamped value back.
  EXPECT_EQ(rig.on([&] { return rig.c().lastTargets(); }).at(0), k.written);
  EXPECT_EQ(rig.value("F0Tg"), k.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, Clamp,
                         ::testing::Values(ClampCase{"DefaultRangeAbove", {}, {}, 6000, 5100},
                                           ClampCase{"DefaultRangeBelow", {}, {}, 100, 1200},
                                           ClampCase{"OwnMinimumOnly", 1500, {}, 100, 1500},
                                           ClampCase{"Inside", 1000, 4000, 2500, 2500},
                                           ClampCase{"MinimumAboveMaximum", 3000, 2000, 2500, 2000},
                                           ClampCase{"NotANumber", 1000, 4000, std::nan(""), 1000}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Controller, AlreadyManualFanUnlocksWithoutWritingAndIsAdoptedWithItsUnlockKey) {
  json smc = twoFans();
  // The mode already reads manual before the controller has done anything, as it would if
  // something else had set it.
  smc["keys"]["F0md"]["value"] = 1;
  Rig rig(smc);
  EXPECT_TRUE(rig.on([&] { return rig.c().tryUnlockOnce(0); }));
  EXPECT_TRUE(rig.log->writtenKeys().empty());
  // Adopted as if taken: its release clears "Ftst" too.
  EXPECT_TRUE(rig.on([&] { return rig.c().usedFtst(); }));
}

// Covers the order of an attempt's writes: "Ftst" has to go before the mode keys.
TEST(Controller, UnlockWritesFtstThenEveryCandidate) {
  Rig rig;
  // The cached key and "F0md" itself: two refused writes, so the first
  // attempt fails; the next one takes.
  EXPECT_FALSE(rig.on([&] { return rig.c().tryUnlockOnce(0); }));
  EXPECT_EQ(rig.log->writtenKeys(), (std::vector<std::string>{"Ftst", "F0md", "F0md"}));
  // The flag is set although the attempt failed, because "Ftst" has been written by now and a
  // release must clear it.
  EXPECT_TRUE(rig.on([&] { return rig.c().usedFtst(); }));
  EXPECT_TRUE(rig.on([&] { return rig.c().tryUnlockOnce(0); }));
  EXPECT_EQ(rig.value("F0md"), 1);
  EXPECT_EQ(rig.value("Ftst"), 1);
}

TEST(Controller, UpperCaseModeKeyIsFoundAndCached) {
  json smc = twoFans();
  // Moves the whole entry, lock included, so that only the spelling of the key differs from the
  // usual machine.
  smc["keys"]["F0Md"] = smc["keys"]["F0md"];
  smc["keys"].erase("F0md");
  Rig rig(smc);
  // Its callers open the SMC first.
  EXPECT_EQ(rig.on([&] { return rig.c().openSMC() ? rig.c().modeKey(0) : std::nullopt; }), "F0Md");
  const auto asked = rig.log->requests.size();
  EXPECT_EQ(rig.on([&] { return rig.c().modeKey(0); }), "F0Md");
  EXPECT_EQ(rig.log->requests.size(), asked);  // served from the cache
  // Taking and releasing must both use the spelling that was found: the 1 and the later 0 land on
  // "F0Md".
  EXPECT_TRUE(rig.on([&] { return rig.c().apply({{0, 3000}}); }).ok);
  EXPECT_EQ(rig.value("F0Md"), 1);
  rig.on([&] { rig.c().setAutoKeys(); });
  EXPECT_EQ(rig.value("F0Md"), 0);
}

TEST(Controller, WithoutFtstItIsNeverWritten) {
  json smc = twoFans();
  smc["keys"].erase("Ftst");
  // Without "Ftst" the usual locks are removed too, so that writing the mode key alone is enough
  // to take the fans.
  for (const char* k : {"F0md", "F1md"}) smc["keys"][k].erase("lock");
  Rig rig(smc);
  EXPECT_TRUE(rig.on([&] { return rig.c().apply({{0, 3000}, {1, 3000}}); }).ok);
  EXPECT_FALSE(rig.on([&] { return rig.c().usedFtst(); }));
  rig.on([&] { rig.c().setAutoKeys(); });
  EXPECT_EQ(rig.log->requestsFor("Ftst") > 0, true);  // probed
  EXPECT_TRUE(rig.log->writes("Ftst").empty());
  EXPECT_EQ(rig.value("F0md"), 0);
}

TEST(Controller, SetAutoKeysHandsBackEveryFanAndFtst) {
  Rig rig;
  ASSERT_TRUE(rig.on([&] { return rig.c().apply({{0, 3000}}); }).ok);
  // Drops the requests made while taking the fan, so the list below holds the release's writes
  // alone.
  rig.log->requests.clear();
  // The mode keys go back first and "Ftst" last; the comparison below checks that order as well as
  // the set of keys.
  rig.on([&] { rig.c().setAutoKeys(); });
  // Fan 1 was never manual; it has a mode key, so it is written too.
  EXPECT_EQ(rig.log->writtenKeys(), (std::vector<std::string>{"F0md", "F1md", "Ftst"}));
  EXPECT_EQ(rig.value("F0md"), 0);
  EXPECT_EQ(rig.value("Ftst"), 0);
  // A completed release also clears the controller's own state. A target left behind would be
  // written again at the next re-assertion.
  rig.on([&] {
    EXPECT_FALSE(rig.c().manual());
    EXPECT_TRUE(rig.c().lastTargets().empty());
    EXPECT_FALSE(rig.c().usedFtst());
  });
}

TEST(Controller, TargetsAreKeptAcrossCalls) {
  Rig rig;
  ASSERT_TRUE(rig.on([&] { return rig.c().apply({{0, 2000}, {1, 3000}}); }).ok);
  rig.log->requests.clear();
  // Names only fan 1, so fan 0's target of 2000 must be merged in, not dropped.
  ASSERT_TRUE(rig.on([&] { return rig.c().apply({{1, 3500}}); }).ok);
  EXPECT_EQ(rig.on([&] { return rig.c().lastTargets(); }), (std::map<int, double>{{0, 2000}, {1, 3500}}));
  // The new target written once; both re-asserted at the next tick.
  EXPECT_TRUE(rig.log->writes("F0Tg").empty());
  EXPECT_EQ(rig.log->writes("F1Tg"), std::vector<double>{3500});
  rig.on([&] { rig.c().reassert(); });
  EXPECT_EQ(rig.log->writes("F0Tg"), std::vector<double>{2000});
  EXPECT_EQ(rig.log->writes("F1Tg"), (std::vector<double>{3500, 3500}));
  // A call whose pairs are all skipped still succeeds on the earlier targets.
  EXPECT_TRUE(rig.on([&] { return rig.c().apply({{5, 1000}}); }).ok);
}

// Fan 5 is beyond the two that exist, so its pair is skipped before any unlocking. With no earlier
// targets to fall back on, nothing remains to hold and the call fails.
TEST(Controller, TargetForAMissingFanIsNoFansAndWritesNothing) {
  Rig rig;
  const auto r = rig.on([&] { return rig.c().apply({{5, 2000}}); });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.code, "NO_FANS");
  EXPECT_TRUE(rig.log->writtenKeys().empty());
  EXPECT_FALSE(rig.on([&] { return rig.c().manual(); }));
}

TEST(Controller, NoFansIsNoFans) {
  // The SMC opens here but has no fans, which gives a different code from a machine without an
  // SMC.
  Rig rig(json{{"keys", {{"FNum", key("ui8 ", 0)}}}});
  EXPECT_EQ(rig.on([&] { return rig.c().apply({{0, 2000}}); }).code, "NO_FANS");
}

// A machine whose mode keys never read back manual.
json neverUnlocks(json smc = twoFans()) {
  // The lock is removed along with the write permission, so the refusal is permanent and does not
  // give way after some tries.
  for (const char* k : {"F0md", "F1md"}) {
    smc["keys"][k]["writable"] = false;
    smc["keys"][k].erase("lock");
  }
  return smc;
}

// Fan 1 without any mode key.
json fan1WithoutControl(json smc = twoFans()) {
  // The fan still counts as present, so asking for it leads to NO_CONTROL and not to NO_FANS.
  smc["keys"].erase("F1md");
  return smc;
}

// One call to apply and its outcome. The time is a lower bound only; the test holds every case to
// the same upper bound.
struct TakingCase {
  const char* name;
  json smc;
  fanhelper::Targets targets;
  std::optional<std::string> reason;  // NOT_TAKEN's; absent: taken
  std::vector<int> held;              // the fans the status shows manual
  double tookAtLeast;                 // seconds of unlock tries
};

class Taking : public ::testing::TestWithParam<TakingCase> {};

TEST_P(Taking, AFanCountsOnlyOnceItsModeReadsBackAndNoneTakenIsRefusedWithItsReason) {
  const auto& k = GetParam();
  Rig rig(k.smc);
  const double start = rig.mono->now();
  const auto r = rig.on([&] { return rig.c().apply(k.targets); });
  const double took = rig.mono->now() - start;
  EXPECT_GE(took, k.tookAtLeast);
  // The fans of one call are tried together: 2.5 s in all, not per fan.
  EXPECT_LT(took, 2.5 + 0.2 + 1e-9);
  // The outcome is read through a status request, so what a client would be told is checked along
  // with the controller's own result.
  const json status = rig.request(R"({"cmd":"status"})");
  if (k.reason) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, "NOT_TAKEN");
    EXPECT_EQ(r.reason, *k.reason);
    // What was written went back and reads so, "Ftst" included; no target.
    EXPECT_EQ(rig.value("Ftst"), 0);
    EXPECT_EQ(rig.value("F0md"), 0);
    EXPECT_TRUE(rig.log->writes("F0Tg").empty());
    EXPECT_TRUE(rig.log->writes("F1Tg").empty());
    EXPECT_FALSE(rig.on([&] { return rig.c().manual(); }));
  } else {
    EXPECT_TRUE(r.ok);
  }
  std::vector<int> held;
  for (const auto& fan : status["fans"])
    if (fan["manual"] == true) held.push_back(fan["index"]);
  EXPECT_EQ(held, k.held);
  // The overall flag has to agree with the fans: true as soon as one of them is held, false when
  // none is.
  EXPECT_EQ(status["manual"], !k.held.empty());
}

// One fan taken is enough for success, and the others are left out of the held list. LOCKED means
// that a mode key exists but never read back manual, which costs the full 2.5 s; NO_CONTROL means
// that there is no mode key, which is known at once.
INSTANTIATE_TEST_SUITE_P(
    Cases, Taking,
    ::testing::Values(
        TakingCase{"BothTaken", twoFans(), {{0, 3000}, {1, 3000}}, std::nullopt, {0, 1}, 0},
        TakingCase{"NeverUnlocks", neverUnlocks(), {{0, 3000}, {1, 3000}}, "LOCKED", {}, 2.5},
        TakingCase{"WithoutControl", fan1WithoutControl(), {{1, 3000}}, "NO_CONTROL", {}, 0},
        TakingCase{"OneWithoutControlBesideOneTaken", fan1WithoutControl(), {{0, 3000}, {1, 3000}}, std::nullopt, {0}, 0},
        TakingCase{"OneLockedBesideOneTaken",
                   [] {
                     // Fan 1 keeps its mode key but refuses every write, so the call succeeds
                     // through fan 0 and still spends the full 2.5 s trying fan 1.
                     json smc = twoFans();
                     smc["keys"]["F1md"]["writable"] = false;
                     smc["keys"]["F1md"].erase("lock");
                     return smc;
                   }(),
                   {{0, 3000}, {1, 3000}}, std::nullopt, {0}, 2.5}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Controller, ANotTakenFanIsRetriedEveryFifthOfASecondAndGetsNoTarget) {
  Rig rig(neverUnlocks());
  const auto r = rig.on([&] { return rig.c().apply({{0, 3000}}); });
  EXPECT_FALSE(r.ok);
  // Twelve pauses make 2.4 s, still short of the limit, so a thirteenth is made and the wait ends
  // at 2.6 s. The 0.2 s of slack in the time checks covers this last pause.
  EXPECT_EQ(rig.pauses, 13);  // every 200 ms for 2.5 s
  EXPECT_TRUE(rig.log->writes("F0Tg").empty());
  // A fan without control is not retried at all.
  Rig bare(fan1WithoutControl());
  EXPECT_EQ(bare.on([&] { return bare.c().apply({{1, 3000}}); }).reason, "NO_CONTROL");
  EXPECT_EQ(bare.pauses, 0);
}

TEST(Controller, FanNamedAgainIsNotUnlockedAgain) {
  Rig rig(neverUnlocks());
  Targets targets;
  // Twenty pairs for fan 0, with targets from 2000 to 2019; the last one has to win.
  for (int k = 0; k < 20; ++k) targets.emplace_back(0, 2000 + k);
  const double start = rig.mono->now();
  EXPECT_EQ(rig.on([&] { return rig.c().apply(targets); }).code, "NOT_TAKEN");
  EXPECT_LT(rig.mono->now() - start, 2.5 + 0.2 + 1e-9);  // one fan's retries, not twenty
  // A second machine, whose lock does give way, shows the same list succeeding, with 2019 both
  // remembered and written.
  Rig taken;
  EXPECT_TRUE(taken.on([&] { return taken.c().apply(targets); }).ok);
  EXPECT_EQ(taken.on([&] { return taken.c().lastTargets(); }).at(0), 2019);
  EXPECT_EQ(taken.value("F0Tg"), 2019);
}

TEST(Controller, UnlockWaitsOutALockDelay) {
  json smc = twoFans();
  // The lock opens after one second, well inside the 2.5 s limit. Tries come every 0.2 s, so the
  // fan may be taken up to one step after the lock opens.
  smc["keys"]["F0md"]["lock"] = {{"delay", 1.0}};
  Rig rig(smc);
  const double start = rig.mono->now();
  EXPECT_TRUE(rig.on([&] { return rig.c().apply({{0, 3000}}); }).ok);
  EXPECT_NEAR(rig.mono->now() - start, 1.0, 0.2 + 1e-9);
  EXPECT_EQ(rig.value("F0md"), 1);
}

TEST(Controller, SetAutoKeysWithoutSmcChangesNothing) {
  Rig rig;
  ASSERT_TRUE(rig.on([&] { return rig.c().apply({{0, 3000}}); }).ok);
  // The open connection has to go first: refusing to open affects new connections, and the release
  // would otherwise use the old one.
  rig.on([&] { rig.c().closeSMC(); });
  rig.log->refuseOpen = true;
  rig.log->requests.clear();
  rig.on([&] { rig.c().setAutoKeys(); });
  EXPECT_TRUE(rig.log->requests.empty());
  // The fan is still manual on the machine, so the controller must keep its state; forgetting it
  // here would leave nothing to show that a release is still due.
  rig.on([&] {
    EXPECT_TRUE(rig.c().manual());
    EXPECT_EQ(rig.c().lastTargets().size(), 1u);
  });
  // The next operation tries to open it again.
  rig.log->refuseOpen = false;
  rig.on([&] { rig.c().setAutoKeys(); });
  EXPECT_FALSE(rig.on([&] { return rig.c().manual(); }));
}

TEST(Controller, ConnectionIsOpenedOnceAndClosedOnShutdown) {
  Rig rig;
  // The rig holds the device through a more general type; the count of open connections needs the
  // virtual SMC itself.
  auto& device = static_cast<platform::sim::VirtualSMC&>(*rig.device);
  rig.on([&] { rig.c().fans(); });
  rig.on([&] { rig.c().fans(); });
  // Two separate reads share one connection, so a caller need not close it between operations;
  // shutdown is what gives it up.
  EXPECT_EQ(device.openConnections(), 1u);
  rig.c().shutdown();
  EXPECT_EQ(device.openConnections(), 0u);
}

}  // namespace
}  // namespace pendra::testing
