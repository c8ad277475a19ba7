#include "platform/text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <vector>

#include "platform/value.h"

namespace pendra::platform {
namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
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
    // Text is valid exactly when repairing it changes nothing, so one table serves both functions.
    EXPECT_EQ(isValidUtf8(in), in == want);
    EXPECT_TRUE(isValidUtf8(toValidUtf8(in)));
  }
}

TEST(OneLine, ControlCharactersAreWrittenByTheirCode) {
  const struct {
    std::string text, line;
  } cases[] = {
      {"plain text", "plain text"},
      {"a\nb\r\tc", "a\\x0ab\\x0d\\x09c"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[2K\x7f", "\\x1b[2K\\x7f"},
      {"next\xC2\x85line", "next\\x85line"},          // U+0085, a line end to some readers
      {"\xC2\x9b" "2K", "\\x9b" "2K"},                  // U+009B, a terminal's sequence start
      {"\xC2\x80\xC2\x9f", "\\x80\\x9f"},              // the ends of C1
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},          // U+00A0 and U+00E9 are text
      {"\x85", "\xEF\xBF\xBD"},                          // a lone byte is invalid, not C1
  };
  for (const auto& c : cases) EXPECT_EQ(oneLine(c.text), c.line) << c.text;
}

TEST(Hex, ReadsEitherCaseWritesLowerAndRefusesAnythingElse) {
  using B = std::vector<std::uint8_t>;
  const std::pair<std::string, std::optional<B>> cases[] = {
      {"", B{}},
      {"00ff7A", B{0x00, 0xFF, 0x7A}},
      {"ABcd", B{0xAB, 0xCD}},
      {"abc", std::nullopt},   // odd count of digits
      {"0g", std::nullopt},    // not a digit
      {" 0a", std::nullopt},   // no spaces
      {"0x0a", std::nullopt},  // no prefix
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(parseHex(text), want) << text;
    if (want) {
      std::string lower = text;
      // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
      // "00ff7A" must come back as "00ff7a".
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(hexText(*want), lower);
    }
  }
}

TEST(Fits64, TheEdgesAreThePowersOfTwo) {
  EXPECT_TRUE(fitsInt64(-0x1p63));
  // The nearest double below 2^63 is 1024 less, and the nearest below -2^63 is 2048 less. The
  // largest int64 itself rounds up to 2^63 as a double, so the upper limit has to be exclusive.
  EXPECT_TRUE(fitsInt64(std::nextafter(0x1p63, 0.0)));
  EXPECT_FALSE(fitsInt64(0x1p63));
  EXPECT_FALSE(fitsInt64(std::nextafter(-0x1p63, -1e300)));
  EXPECT_TRUE(fitsUint64(-0.5));  // cut toward zero: 0
  EXPECT_FALSE(fitsUint64(-1.0));
  EXPECT_TRUE(fitsUint64(std::nextafter(0x1p64, 0.0)));
  EXPECT_FALSE(fitsUint64(0x1p64));
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    EXPECT_FALSE(fitsInt64(bad));
    EXPECT_FALSE(fitsUint64(bad));
  }
}

}  // namespace
}  // namespace pendra::platform
