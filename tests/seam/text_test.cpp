#include "platform/text.h"

#include <gtest/gtest.h>

namespace pendra::platform {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},           // four-byte sequence
      {"a\xFF" "b", "a" + R + "b"},                       // never valid byte
      {"\xC3", R},                                        // truncated at the end
      {"\xE2\x98", R},                                    // truncated three-byte: one replacement
      {"\xE2\x98x", R + "x"},
      {"\xC0\xAF", R + R},                                // overlong
      {"\xED\xA0\x80", R + R + R},                        // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                // beyond U+10FFFF
      {"\x80\x80", R + R},                                // lone continuations
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid UTF-8
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(toValidUtf8(in), want);
    EXPECT_EQ(isValidUtf8(in), in == want);
    EXPECT_TRUE(isValidUtf8(toValidUtf8(in)));
  }
}

}  // namespace
}  // namespace pendra::platform
