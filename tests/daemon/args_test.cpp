// The daemon's start-up arguments and socket path.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fanhelper/args.h"

namespace pendra::fanhelper {
namespace {

struct UidCase {
  const char* name;
  std::vector<std::string> args;
  std::uint32_t uid;
};
// This suite passes no name function, so gtest numbers its cases, and the name printed here is
// what identifies a failing one.
void PrintTo(const UidCase& c, std::ostream* os) { *os << c.name; }

class AllowedUid : public ::testing::TestWithParam<UidCase> {};

TEST_P(AllowedUid, FirstValidUidOrZero) { EXPECT_EQ(allowedUid(GetParam().args), GetParam().uid); }

// The first --uid decides even when its value is bad: after x, the later 502 is not tried. The
// whole value must be a number that fits 32 bits, so 4294967295 passes, while 4294967296 gives 0
// instead of wrapping around. A result of 0 can thus mean no argument, a refused value or a zero
// given as -0.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowedUid,
    ::testing::Values(UidCase{"None", {"helper"}, 0}, UidCase{"Plain", {"helper", "--uid", "501"}, 501},
                      UidCase{"Last", {"helper", "--uid"}, 0},
                      UidCase{"FirstCounts", {"helper", "--uid", "501", "--uid", "502"}, 501},
                      UidCase{"FirstInvalidCounts", {"helper", "--uid", "x", "--uid", "502"}, 0},
                      UidCase{"OthersIgnored", {"helper", "-v", "--uid", "7", "extra"}, 7},
                      UidCase{"ProgramPathScanned", {"--uid", "9"}, 9},
                      UidCase{"Plus", {"h", "--uid", "+501"}, 501}, UidCase{"MinusZero", {"h", "--uid", "-0"}, 0},
                      UidCase{"Negative", {"h", "--uid", "-5"}, 0}, UidCase{"Trailing", {"h", "--uid", "5x"}, 0},
                      UidCase{"Empty", {"h", "--uid", ""}, 0}, UidCase{"LeadingSpace", {"h", "--uid", " 501"}, 0},
                      UidCase{"SignOnly", {"h", "--uid", "+"}, 0},
                      UidCase{"Max", {"h", "--uid", "4294967295"}, 4294967295u},
                      UidCase{"Overflow", {"h", "--uid", "4294967296"}, 0},
                      UidCase{"FarOverflow", {"h", "--uid", "99999999999999999999999"}, 0}));

// A null pointer, which is what getenv returns for an unset variable, and an empty value both
// select the system's path.
TEST(SocketPath, TheVariableWhenItNamesOneElseTheSystemsPath) {
  EXPECT_EQ(socketPath(nullptr), "/var/run/pendra-fan.sock");
  EXPECT_EQ(socketPath(""), "/var/run/pendra-fan.sock");
  EXPECT_EQ(socketPath("/tmp/x.sock"), "/tmp/x.sock");
}

}  // namespace
}  // namespace pendra::fanhelper
