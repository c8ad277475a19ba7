// Writes the SMC refuses in its result byte, seen from outside the daemon:
// a take that never takes leaves the fans automatic, a hand-back that never
// takes leaves them manual, and the daemon goes on answering either way.

#include <string>

#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

// The last bytes that took for a key, or absent when none did.
std::optional<std::string> lastTaken(const std::string& trace, const std::string& key) {
  std::optional<std::string> last;
  for (const auto& [k, bytes] : traceWrites(trace))
    if (k == key) last = bytes;
  return last;
}

struct Refusing {
  const char* name;
  const char* refuses;     // what the mode keys refuse
  bool takes;              // whether "manual" puts the mode keys at 1
  bool handsBack;          // whether "auto" puts them back at 0
};
void PrintTo(const Refusing& r, std::ostream* os) { *os << r.name; }

class RefusedWrites : public DaemonTest, public ::testing::WithParamInterface<Refusing> {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    json keys = {{"FNum", {{"type", "ui8 "}, {"value", 2}}},
                 {"Ftst", {{"type", "ui8 "}, {"value", 0}, {"writable", true}}}};
    for (const char* n : {"0", "1"}) {
      keys[std::string("F") + n + "Ac"] = {{"type", "flt "}, {"value", 1250}};
      keys[std::string("F") + n + "Mn"] = {{"type", "flt "}, {"value", 1200}};
      keys[std::string("F") + n + "Mx"] = {{"type", "flt "}, {"value", 6000}};
      keys[std::string("F") + n + "Tg"] = {{"type", "flt "}, {"value", 1250}, {"writable", true}};
      json mode = {{"type", "ui8 "}, {"value", 0}, {"writable", true}};
      if (GetParam().refuses != nullptr) mode["refuses"] = GetParam().refuses;
      keys[std::string("F") + n + "md"] = mode;
    }
    const json machine = {{"smc", {{"keys", keys}, {"fans", {{{"autoRpm", 1250}}, {{"autoRpm", 1250}}}}}}};
    machine_ = dir_ + "/machine.json";
    std::ofstream(machine_) << machine.dump();
  }
};

TEST_P(RefusedWrites, TheFansEndWhereTheSmcLeftThem) {
  const Refusing& r = GetParam();
  start();
  Client c = client();
  const json manual = c.request(R"({"cmd":"manual","rpm":3000})");
  ASSERT_TRUE(manual.is_object());
  // A take the SMC refused is answered as such, never as a manual fan.
  EXPECT_EQ(manual["ok"], r.takes) << manual.dump();
  if (!r.takes) {
    EXPECT_EQ(manual["code"], "NOT_TAKEN") << manual.dump();
    EXPECT_EQ(manual["reason"], "LOCKED") << manual.dump();
  }
  for (const char* key : {"F0md", "F1md"}) {
    if (r.takes) {
      EXPECT_EQ(lastTaken(trace_, key), "01") << key;
    } else {
      EXPECT_NE(lastTaken(trace_, key), "01") << key;  // never manual (at most handed back)
    }
  }

  const json handBack = c.request(R"({"cmd":"auto"})");
  ASSERT_TRUE(handBack.is_object());
  for (const char* key : {"F0md", "F1md"}) {
    const auto last = lastTaken(trace_, key);
    if (!r.takes) {
      EXPECT_NE(last, "01") << key;  // automatic all along
    } else if (r.handsBack) {
      EXPECT_EQ(last, "00") << key;
    } else {
      EXPECT_EQ(last, "01") << key;  // the SMC kept the fan manual
    }
  }
  // The unlock key goes back whatever the mode keys did.
  EXPECT_EQ(lastTaken(trace_, "Ftst"), "00");
  // And the daemon still answers.
  EXPECT_EQ(c.request(R"({"cmd":"ping"})")["ok"], true);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedWrites,
                         ::testing::Values(Refusing{"NothingRefused", nullptr, true, true},
                                           Refusing{"TakeRefused", "non-zero", false, true},
                                           Refusing{"HandBackRefused", "zero", true, false}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::testing
