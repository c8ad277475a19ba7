// Request lines to reply lines, at the controller's handle.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/fanhelper/rig.h"

namespace pendra::testing {
namespace {

// Sends request lines to a controller on a simulated machine and checks both the reply and what
// reached the SMC. Tests that need a controller build their own Rig, so no targets or revert
// record leak between them. rig.request parses the reply, while handle is called directly where
// the exact text matters. The request log shows which keys were written, and the controller's own
// state is read through rig.on. The encoder and the time text are tested without a rig.
const json kBadRequest = {{"ok", false}, {"code", "BAD_REQUEST"}};
const json kNoFans = {{"ok", false}, {"code", "NO_FANS"}, {"installed", true}};

// The outer object is the first level, so levels - 1 arrays go inside it: nested(3) is
// {"cmd":"ping","x":[[]]}. It needs at least 2, as 1 would leave "x" without a value.
std::string nested(int levels) {
  return R"({"cmd":"ping","x":)" + std::string(static_cast<std::size_t>(levels - 1), '[') +
         std::string(static_cast<std::size_t>(levels - 1), ']') + "}";
}

struct BadCase {
  const char* name;
  // A std::string rather than a pointer, because one case holds a NUL byte.
  std::string line;
};

class Refused : public ::testing::TestWithParam<BadCase> {};

TEST_P(Refused, IsABadRequestThatStillCountsAsAHeartbeat) {
  Rig rig;
  // Moves the clock from 500 to 505, so an older beat cannot pass for the one this request must
  // leave.
  rig.advance(5);
  EXPECT_EQ(rig.request(GetParam().line), kBadRequest);
  EXPECT_EQ(rig.on([&] { return rig.c().lastBeat(); }), rig.mono->now());
  EXPECT_TRUE(rig.log->writtenKeys().empty());
}

// The length 15 in "NulInside" is the 14 characters of the ping plus the NUL, which a plain
// literal would lose. 65 levels is one more than the 64 that StatusReply accepts. 1e400 does not
// fit a double and fails as JSON, unlike the 1e308 in TargetList, which is parsed and clamped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(BadCase{"NotJson", "hello fans"}, BadCase{"Empty", ""}, BadCase{"Array", "[1,2]"},
                      BadCase{"Scalar", R"("ping")"}, BadCase{"NumericCmd", R"({"cmd":1})"},
                      BadCase{"NoCmd", R"({"rpm":2000})"}, BadCase{"UpperCase", R"({"cmd":"PING"})"},
                      BadCase{"Unknown", R"({"cmd":"reboot"})"}, BadCase{"Truncated", R"({"cmd":"ping")"},
                      BadCase{"TrailingGarbage", R"({"cmd":"ping"} x)"},
                      BadCase{"NotUtf8", "{\"cmd\":\"pi\xff\xfeng\"}"},
                      BadCase{"NulInside", std::string("{\"cmd\":\"ping\"}\0", 15)},
                      BadCase{"NumberBeyondDouble", R"({"cmd":"manual","rpm":1e400})"},
                      BadCase{"TooDeep", nested(65)}, BadCase{"FarTooDeep", nested(100000)},
                      // A member named twice would take the fans behind a "ping".
                      BadCase{"DuplicateCmd", R"({"cmd":"ping","cmd":"manual","rpm":3000})"},
                      BadCase{"DuplicateOther", R"({"cmd":"manual","rpm":3000,"rpm":1500})"},
                      BadCase{"DuplicateInAFan", R"({"cmd":"manual","fans":[{"index":0,"index":1,"rpm":3000}]})"},
                      BadCase{"DuplicateDeepInside", R"({"cmd":"ping","x":[{"a":{"b":1,"b":2}}]})"}),
    [](const auto& param) { return std::string(param.param.name); });

// Names are compared within one object only: "index" may recur in each list element, and "cmd" and
// "y" at different depths.
TEST(Protocol, TheSameNameInDifferentObjectsIsNoDuplicate) {
  Rig rig;
  EXPECT_EQ(rig.request(R"({"cmd":"manual","fans":[{"index":0,"rpm":3000},{"index":1,"rpm":3000}]})")["manual"],
            true);
  EXPECT_EQ(rig.request(R"({"cmd":"ping","x":{"cmd":1,"y":{"cmd":2}},"y":{"cmd":3}})")["ok"], true);
}

TEST(Protocol, StatusReply) {
  Rig rig;
  rig.heat->celsius = 48.5;
  // Taken as raw text, since rig.request would parse it and hide any white space.
  const std::string line = fanhelper::handle(rig.c(), R"({"cmd":"status"})");
  EXPECT_EQ(line.find_first_of(" \n"), std::string::npos);  // compact, one line
  const auto reply = json::parse(line);
  EXPECT_EQ(reply, json::parse(R"({"ok":true,"installed":true,"version":3,"manual":false,"celsius":48.5,
    "fans":[{"index":0,"name":"Left","rpm":1250,"minRpm":1200,"maxRpm":5779,"manual":false},
            {"index":1,"name":"Right","rpm":1310,"minRpm":1200,"maxRpm":6241,"manual":false}]})"));
  // A ping gets the same bytes as a status. That holds because neither the clocks nor the sensor
  // move in between.
  EXPECT_EQ(fanhelper::handle(rig.c(), R"({"cmd":"ping"})"), line);
  // A carriage return is white space; other members are ignored.
  EXPECT_EQ(fanhelper::handle(rig.c(), "{\"cmd\":\"ping\",\"extra\":[1]}\r"), line);
  EXPECT_EQ(fanhelper::handle(rig.c(), nested(64)), line);  // as deep as may be
}

TEST(Protocol, CelsiusIsNullWithoutASensor) {
  Rig rig;
  const auto reply = rig.request(R"({"cmd":"status"})");
  // Checked first, because operator[] on a const object must not be given a missing member.
  ASSERT_TRUE(reply.contains("celsius"));
  EXPECT_TRUE(reply["celsius"].is_null());
}

TEST(Protocol, NoSmcStillAnswersStatusButNotManual) {
  // With no service to open, the fan list is empty and "auto" still succeeds, but "manual" has
  // nothing to write to and is refused.
  Rig rig(json{{"services", json::array()}});
  EXPECT_EQ(rig.request(R"({"cmd":"ping"})")["fans"], json::array());
  EXPECT_EQ(rig.request(R"({"cmd":"auto"})")["ok"], true);
  EXPECT_EQ(rig.request(R"({"cmd":"manual","rpm":2000})"),
            json::parse(R"({"ok":false,"code":"NO_SMC","installed":true})"));
}

struct TargetCase {
  const char* name;
  std::string line;
  std::map<int, double> targets;  // empty: refused with NO_FANS
};

class TargetList : public ::testing::TestWithParam<TargetCase> {};

// A fresh rig per case matters here: a "manual" that names no targets would otherwise reapply
// those of the case before and not be refused.
TEST_P(TargetList, BuildsTheTargetsInForce) {
  const auto& k = GetParam();
  Rig rig;
  const auto reply = rig.request(k.line);
  if (k.targets.empty()) {
    EXPECT_EQ(reply, kNoFans);
    EXPECT_TRUE(rig.log->writtenKeys().empty());
    return;
  }
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["manual"], true);
  // These are the targets after clamping, so they can differ from the rpm that was asked for.
  EXPECT_EQ(rig.on([&] { return rig.c().lastTargets(); }), k.targets);
}

// An index that is not a number counts as 0, and a fraction is cut towards zero: 1.9 gives 1 and
// -0.5 gives 0, while -1 names no fan. A missing or non-numeric rpm in a pair gives the fan's
// minimum, 1200. A list with an element that is not an object is dropped whole, and the outer rpm
// goes to both fans. An empty list still counts as a list, so it is refused despite its rpm. 9000
// is clamped per fan, to 5779 and 6241.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetList,
    ::testing::Values(
        TargetCase{"IndexNine", R"({"cmd":"manual","fans":[{"index":9,"rpm":2000}]})", {}},
        TargetCase{"IndexAsText", R"({"cmd":"manual","fans":[{"index":"1","rpm":2000}]})", {{0, 2000}}},
        TargetCase{"IndexTruncated", R"({"cmd":"manual","fans":[{"index":1.9,"rpm":2000}]})", {{1, 2000}}},
        TargetCase{"IndexJustBelowZero", R"({"cmd":"manual","fans":[{"index":-0.5,"rpm":2000}]})", {{0, 2000}}},
        TargetCase{"IndexNegative", R"({"cmd":"manual","fans":[{"index":-1,"rpm":2000}]})", {}},
        TargetCase{"IndexHuge", R"({"cmd":"manual","fans":[{"index":1e300,"rpm":2000}]})", {}},
        TargetCase{"IndexBeyondInteger", R"({"cmd":"manual","fans":[{"index":18446744073709551616}]})", {}},
        TargetCase{"IndexMissing", R"({"cmd":"manual","fans":[{"rpm":2500}]})", {{0, 2500}}},
        TargetCase{"RpmMissing", R"({"cmd":"manual","fans":[{"index":1}]})", {{1, 1200}}},
        TargetCase{"RpmNotANumber", R"({"cmd":"manual","fans":[{"index":1,"rpm":"3000"}]})", {{1, 1200}}},
        TargetCase{"RpmHuge", R"({"cmd":"manual","fans":[{"index":1,"rpm":1e308}]})", {{1, 6241}}},
        TargetCase{"LaterPairWins", R"({"cmd":"manual","fans":[{"index":0,"rpm":2000},{"index":0,"rpm":3000}]})",
                   {{0, 3000}}},
        TargetCase{"FansNotObjects", R"({"cmd":"manual","fans":[1,2],"rpm":1500})", {{0, 1500}, {1, 1500}}},
        TargetCase{"FansMixed", R"({"cmd":"manual","fans":[{"index":0},2],"rpm":1500})", {{0, 1500}, {1, 1500}}},
        TargetCase{"FansEmpty", R"({"cmd":"manual","fans":[],"rpm":1500})", {}},
        TargetCase{"RpmForEveryFan", R"({"cmd":"manual","rpm":1500})", {{0, 1500}, {1, 1500}}},
        TargetCase{"RpmClamped", R"({"cmd":"manual","rpm":9000})", {{0, 5779}, {1, 6241}}},
        TargetCase{"RpmAsText", R"({"cmd":"manual","rpm":"1500"})", {}},
        TargetCase{"NoTargets", R"({"cmd":"manual"})", {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Protocol, ManualWithoutTargetsReappliesTheEarlierOnes) {
  Rig rig;
  ASSERT_EQ(rig.request(R"({"cmd":"manual","fans":[{"index":1,"rpm":4000}]})")["ok"], true);
  // Forgets the writes of the first request, so the 4000 found below can only come from the
  // second.
  rig.log->requests.clear();
  const auto reply = rig.request(R"({"cmd":"manual"})");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["manual"], true);
  EXPECT_EQ(rig.log->writes("F1Tg"), std::vector<double>{4000});
}

// The mode keys are written even though this controller never took the fans, so "auto" also frees
// fans that something else left manual.
TEST(Protocol, AutoWhenNeverManualWritesEveryModeKey) {
  Rig rig;
  const auto reply = rig.request(R"({"cmd":"auto"})");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["manual"], false);
  EXPECT_EQ(rig.log->writtenKeys(), (std::vector<std::string>{"F0md", "F1md"}));
}

TEST(Protocol, RevertIsShownUntilAutoOrASuccessfulManual) {
  Rig rig;
  rig.heat->celsius = 50.25;
  // An ASSERT in here leaves only the lambda; the test itself goes on.
  const auto heartbeatRelease = [&] {
    ASSERT_EQ(rig.request(R"({"cmd":"manual","rpm":2000})")["ok"], true);
    // 8.5 s of silence is more than the 8 s lease, so the tick releases the fans.
    rig.advance(8.5);
    rig.c().watchdog();
    const auto status = rig.request(R"({"cmd":"status"})");
    EXPECT_EQ(status["manual"], false);
    EXPECT_EQ(status["revert"]["reason"], "heartbeat");
    EXPECT_EQ(status["revert"]["celsius"], 50.25);
    EXPECT_TRUE(status["revert"]["at"].is_string());
  };
  heartbeatRelease();
  EXPECT_FALSE(rig.request(R"({"cmd":"auto"})").contains("revert"));

  heartbeatRelease();
  // A failed manual leaves it; a successful one removes it.
  EXPECT_EQ(rig.request(R"({"cmd":"manual","fans":[{"index":7}]})"), kNoFans);
  // Fan 7 does not exist, so that request changed nothing and the record is still there.
  EXPECT_TRUE(rig.request(R"({"cmd":"ping"})").contains("revert"));
  EXPECT_FALSE(rig.request(R"({"cmd":"manual","rpm":2000})").contains("revert"));

  // Without a temperature the record has none.
  rig.heat->celsius.reset();
  // The successful manual above began a new lease, which now runs out with no sensor to read.
  rig.advance(8.5);
  rig.c().watchdog();
  EXPECT_FALSE(rig.request(R"({"cmd":"ping"})")["revert"].contains("celsius"));
}

TEST(Protocol, EncodeFallsBackOnNumbersJsonCannotHold) {
  using fanhelper::Controller;
  EXPECT_EQ(fanhelper::encodeJson({{"ok", true}, {"n", std::numeric_limits<double>::quiet_NaN()}}), R"({"ok":false})");
  // A bad number deep inside replaces the whole reply too, not just its own member.
  EXPECT_EQ(fanhelper::encodeJson({{"fans", {{{"rpm", INFINITY}}}}}), R"({"ok":false})");
  // Members come out sorted by name, hence "n" before "ok".
  EXPECT_EQ(fanhelper::encodeJson({{"ok", true}, {"n", 1.5}}), R"({"n":1.5,"ok":true})");
}

TEST(Protocol, FanKeyThatIsNotANumberCountsAsAbsent) {
  json smc = twoFans();
  smc["keys"]["F1Mx"] = {{"type", "flt "}, {"hex", "0000c07f"}};  // not a number
  Rig rig(smc);
  const json status = rig.request(R"({"cmd":"status"})");
  ASSERT_EQ(status["ok"], true) << status;
  // 5100 is the default maximum; with a readable key this fan reports 6241.
  EXPECT_EQ(status["fans"][1]["maxRpm"], 5100);
  // Nor is it written back as a target: the default range holds the request.
  EXPECT_EQ(rig.request(R"({"cmd":"manual","fans":[{"index":1,"rpm":9000}]})")["ok"], true);
  EXPECT_EQ(rig.value("F1Tg"), 5100);
}

TEST(Protocol, TimeText) {
  // The fraction is cut off, not rounded: 56.999 s still reads as 56.
  EXPECT_EQ(fanhelper::utcText(kWallStart + 0.999), "2025-01-31T12:34:56Z");
  EXPECT_EQ(fanhelper::utcText(0), "1970-01-01T00:00:00Z");
}

}  // namespace
}  // namespace pendra::testing
