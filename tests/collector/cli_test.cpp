/*
 * Runs whole argument lists through parseArgs() and compares the three options that come out.
 * Flags count only when spelled exactly, in whatever position; the last argument that is entirely
 * a signed 64-bit decimal number becomes the interval. Other arguments are passed over without an
 * error, and the interval stays at 2000 if no number is found.
 */
#include "collector/cli.h"

#include <gtest/gtest.h>

namespace pendra::collector {
namespace {

struct CommandLineCase {
  std::vector<std::string> args;
  bool energy;
  bool watch;
  std::int64_t intervalMs;
};

TEST(CommandLine, Rules) {
  // A number too large for 64 bits is ignored, not clamped, so 9223372036854775808 leaves 2000.
  // Zero and negative intervals come through unchanged: parsing does not judge their range.
  const CommandLineCase cases[] = {
      {{"pendra-sensors"}, false, false, 2000},
      {{"pendra-sensors", "--watch"}, false, true, 2000},
      {{"pendra-sensors", "--watch", "500", "1000"}, false, true, 1000},
      {{"pendra-sensors", "--watch", "+750"}, false, true, 750},
      {{"pendra-sensors", "1000", "--watch"}, false, true, 1000},
      {{"pendra-sensors", "--watch", "abc", "12x"}, false, true, 2000},
      {{"pendra-sensors", "--watch", "99999999999999999999"}, false, true, 2000},
      {{"pendra-sensors", "--watch", "9223372036854775807"}, false, true, 9223372036854775807},
      {{"pendra-sensors", "--watch", "-9223372036854775808"}, false, true, INT64_MIN},
      {{"pendra-sensors", "--watch", "9223372036854775808"}, false, true, 2000},
      {{"pendra-sensors", "--watch", "0"}, false, true, 0},
      {{"pendra-sensors", "--watch", "-5"}, false, true, -5},
      {{"pendra-sensors", "--watch", "+", "-", "", "+-5", "--5", " 5", "5 ", "0x10"}, false, true, 2000},
      {{"pendra-sensors", "--watch=1", "--WATCH", "-watch"}, false, false, 2000},
      {{"pendra-sensors", "500"}, false, false, 500},
      {{"pendra-sensors", "--energy", "--watch", "500"}, true, true, 500},
      {{"7"}, false, false, 7},  // the program's own name is examined too
  };
  for (const auto& c : cases) {
    const Options o = parseArgs(c.args);
    std::string line;
    // The brackets keep empty arguments and stray spaces visible in a failure message, where " 5"
    // and "5 " would otherwise look alike.
    for (const auto& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(o.energy, c.energy) << line;
    EXPECT_EQ(o.watch, c.watch) << line;
    EXPECT_EQ(o.intervalMs, c.intervalMs) << line;
  }
}

}  // namespace
}  // namespace pendra::collector
