// Whether a held fan follows its target, on the four example machines of
// fan control: the status says so once kFollowWithin has passed since the
// target was set, and a Mac whose firmware keeps its own speeds shows false.

#include <fstream>
#include <iterator>

#include "tests/fanhelper/rig.h"

namespace pendra::testing {
namespace {

struct Machine {
  const char* name;
  const char* file;  // under examples/machines/
  bool follows;
};
void PrintTo(const Machine& m, std::ostream* os) { *os << m.name; }

json smcOf(const char* file) {
  std::ifstream in(std::string(PENDRA_SOURCE_DIR "/examples/machines/") + file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  return json::parse(text)["smc"];
}

class Following : public ::testing::TestWithParam<Machine> {};

// Requests every 2 s (the lease stays) until `seconds` have passed; the last status.
json statusAfter(Rig& rig, double seconds) {
  json status;
  for (double t = 0; t < seconds; t += 2) {
    rig.advance(std::min(2.0, seconds - t));
    status = rig.request(R"({"cmd":"status"})");
  }
  return status;
}

TEST_P(Following, TheStatusSaysWhetherEachHeldFanFollowsOnceItsTimeHasPassed) {
  Rig rig(smcOf(GetParam().file));
  const json manual = rig.request(R"({"cmd":"manual","rpm":2500})");
  ASSERT_EQ(manual["ok"], true) << manual.dump();
  for (const auto& fan : manual["fans"]) EXPECT_FALSE(fan.contains("following"));  // not waited for

  const json early = statusAfter(rig, fanhelper::kFollowWithin - 1);
  for (const auto& fan : early["fans"]) EXPECT_FALSE(fan.contains("following")) << fan.dump();
  const json late = statusAfter(rig, 1);
  ASSERT_FALSE(late["fans"].empty());
  for (const auto& fan : late["fans"]) {
    EXPECT_EQ(fan["manual"], true) << fan.dump();
    EXPECT_EQ(fan.value("following", !GetParam().follows), GetParam().follows) << fan.dump();
  }

  // A new target starts its time again; "auto" ends it.
  rig.request(R"({"cmd":"manual","rpm":4000})");
  const json again = rig.request(R"({"cmd":"status"})");
  for (const auto& fan : again["fans"]) EXPECT_FALSE(fan.contains("following"));
  rig.request(R"({"cmd":"auto"})");
  const json after = statusAfter(rig, fanhelper::kFollowWithin);
  for (const auto& fan : after["fans"]) EXPECT_FALSE(fan.contains("following"));
}

INSTANTIATE_TEST_SUITE_P(Machines, Following,
                         ::testing::Values(Machine{"TakesAtOnce", "imac-intel.json", true},
                                           Machine{"NeedsFtstAndRetries", "macbook-pro-m2.json", true},
                                           Machine{"NoFtstKey", "macbook-pro-no-ftst.json", true},
                                           Machine{"FirmwareLocked", "macbook-pro-locked-fans.json", false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::testing
