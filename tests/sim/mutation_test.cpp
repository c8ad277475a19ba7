// Damaged descriptions never crash the loader: each is refused with one line
// or, when the damage happens to leave a valid description, loaded.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "platform/sim/machine.h"
#include "tests/support/examples.h"

namespace pendra::platform::sim {
namespace {

std::string readExample(const std::string& name) {
  std::ifstream in(testing::exampleMachinePath(name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(SimulatedMachine, DamagedExamplesAreRefusedOrLoadedNeverCrash) {
  // Replacements that turn values into other kinds, break structure or
  // change numbers' signs and sizes.
  const char* replacements[] = {"\"x\"", "null", "[]", "{}", "-1", "1e400", "true", "0", "4294967296",
                                "18446744073709551616", "\"\\u0000\"", "", ",", "}"};
  std::mt19937 rng(20261222);
  for (const std::string& name : testing::exampleMachines()) {
    const std::string original = readExample(name);
    ASSERT_FALSE(original.empty()) << name;
    for (int i = 0; i < 1000; ++i) {
      std::string text = original;
      // Replace one token-sized piece: from a random position to the next delimiter.
      std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng);
      std::size_t end = text.find_first_of(",:{}[]\n", at + 1);
      if (end == std::string::npos) end = text.size();
      text.replace(at, end - at, replacements[static_cast<std::size_t>(i) % std::size(replacements)]);
      const LoadResult r = loadMachineText(text, "damaged.json", std::make_shared<ManualClock>());
      if (!r.platform) {
        EXPECT_TRUE(r.error.starts_with("damaged.json: ")) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
      }
    }
  }
}

}  // namespace
}  // namespace pendra::platform::sim
