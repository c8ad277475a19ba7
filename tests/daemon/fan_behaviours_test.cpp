// The four ways fan control is reported to go on Macs, each an example
// machine: the daemon takes the fans on each, writes "Ftst" only where the
// machine has it, and the fans reach their target except where the
// firmware keeps them on its own speeds.

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

struct Behaviour {
  const char* name;
  const char* machine;  // under examples/machines/
  bool hasFtst;         // whether the machine has the unlock key
  bool follows;         // whether the fans go to the target
};
void PrintTo(const Behaviour& b, std::ostream* os) { *os << b.name; }

class FanBehaviours : public DaemonTest, public ::testing::WithParamInterface<Behaviour> {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    machine_ = std::string(PENDRA_SOURCE_DIR "/examples/machines/") + GetParam().machine;
  }
};

TEST_P(FanBehaviours, TheFansAreTakenAndFollowWhereTheFirmwareLetsThem) {
  const Behaviour& b = GetParam();
  start();
  Client c = client();
  const json before = c.request(R"({"cmd":"status"})");
  ASSERT_TRUE(before["fans"].is_array());
  ASSERT_FALSE(before["fans"].empty());
  const double target = 2500;
  const json manual = c.request(R"({"cmd":"manual","rpm":2500})");
  ASSERT_EQ(manual["ok"], true) << manual.dump();
  EXPECT_EQ(manual["manual"], true);

  const auto writes = traceWrites(trace_);
  bool wroteFtst = false;
  for (const auto& [key, bytes] : writes) wroteFtst = wroteFtst || (key == "Ftst" && bytes == "01");
  EXPECT_EQ(wroteFtst, b.hasFtst);

  // The simulated fans ramp at 400 to 700 rpm a second: four seconds take
  // every fan from its automatic speed to the target.
  const auto speeds = [&] {
    std::vector<double> rpm;
    const json status = c.request(R"({"cmd":"status"})");
    for (const auto& fan : status.value("fans", json::array())) rpm.push_back(fan.value("rpm", -1.0));
    return rpm;
  };
  const auto deadline = std::chrono::steady_clock::now() + 4s;
  std::vector<double> rpm = speeds();
  const auto atTarget = [&] {
    return std::all_of(rpm.begin(), rpm.end(), [&](double r) { return std::abs(r - target) < 1; });
  };
  while (!atTarget() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    rpm = speeds();
  }
  ASSERT_EQ(rpm.size(), before["fans"].size());
  if (b.follows) {
    EXPECT_TRUE(atTarget()) << json(rpm).dump();
  } else {
    for (std::size_t i = 0; i < rpm.size(); ++i)  // the firmware's own speeds
      EXPECT_NEAR(rpm[i], before["fans"][i]["rpm"].get<double>(), 1) << i;
  }
  EXPECT_EQ(c.request(R"({"cmd":"status"})")["manual"], true);
  EXPECT_EQ(c.request(R"({"cmd":"auto"})")["manual"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, FanBehaviours,
    ::testing::Values(Behaviour{"TakesAtOnce", "imac-intel.json", false, true},
                      Behaviour{"NeedsFtstAndRetries", "macbook-pro-m2.json", true, true},
                      Behaviour{"NoFtstKey", "macbook-pro-no-ftst.json", false, true},
                      Behaviour{"FirmwareLocked", "macbook-pro-locked-fans.json", true, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::testing
