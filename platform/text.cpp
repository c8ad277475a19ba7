/*
 * Turns arbitrary bytes into text fit for records and single-line messages, and converts bytes to
 * and from hexadecimal. The UTF-8 functions share one walk: asciiRun skips the plain stretch, then
 * validSequence judges what starts at the next byte. Where it answers 0, isValidUtf8 gives up,
 * while toValidUtf8 writes a replacement and lets invalidSubpart say how far to move. oneLine runs
 * toValidUtf8 first, so its escaping can count on well-formed sequences. No state is kept between
 * calls.
 */
#include "platform/text.h"

#include <cstdint>
#include <cstring>

namespace pendra::platform {
namespace {

// Length of the valid UTF-8 sequence starting at i, or 0 when none starts there.
std::size_t validSequence(std::string_view s, std::size_t i) {
  // Plain char may be signed, and a byte such as 0xC3 would then compare as negative; the cast
  // keeps the range tests below meaningful.
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  // These bounds apply to the second byte alone; later bytes are held to 0x80 to 0xBF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // A smaller second byte would spell a code point below U+0800, which has a shorter form: E0 80
    // 80 is refused, E0 A0 80 accepted.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    // F4 8F BF BF is U+10FFFF, the last code point, so a second byte above 0x8F is out of range.
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off by the end of the text yields 0 instead of a
  // read past it.
  if (i + 1 >= s.size() || b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (i + k >= s.size() || b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return len;
}

// Bytes of a truncated but otherwise well-formed prefix, consumed as one error.
std::size_t invalidSubpart(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = b(i);
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  // The result is at least 1, which keeps toValidUtf8 moving. For E2 82 41 it is 2: the cut
  // sequence becomes one U+FFFD and the 41 survives as "A".
  std::size_t n = 1;
  if (i + 1 < s.size() && b(i + 1) >= lo && b(i + 1) <= hi) {
    n = 2;
    while (n < len && i + n < s.size() && b(i + n) >= 0x80 && b(i + n) <= 0xBF) ++n;
  }
  return n;
}

// The bytes from i up to the first one that is not ASCII: most text is all
// ASCII, looked at eight bytes at a time.
std::size_t asciiRun(std::string_view s, std::size_t i) {
  const std::size_t start = i;
  for (std::uint64_t word; i + sizeof word <= s.size(); i += sizeof word) {
    std::memcpy(&word, s.data() + i, sizeof word);
    // The mask picks the top bit of each of the eight bytes. A hit doesn't say which byte it was,
    // so the loop below finds the exact place.
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i - start;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    i += asciiRun(bytes, i);
    // validSequence reads its first byte without a bounds check, so the end has to be caught here.
    if (i == bytes.size()) break;
    const std::size_t n = validSequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string toValidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t run = asciiRun(bytes, i);
    out.append(bytes.substr(i, run));
    i += run;
    if (i == bytes.size()) break;
    const std::size_t n = validSequence(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // U+FFFD takes three bytes, so a lone FF grows from one byte to three and the output may
      // exceed the reserved size.
      out.append("\xEF\xBF\xBD");
      i += invalidSubpart(bytes, i);
    }
  }
  return out;
}

std::string oneLine(std::string_view text) {
  const std::string valid = toValidUtf8(text);
  std::string out;
  out.reserve(valid.size());
  const auto escape = [&](unsigned code) {
    out += "\\x";
    out += kHexDigits[code >> 4];
    out += kHexDigits[code & 0xF];
  };
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto u = static_cast<unsigned char>(valid[i]);
    const auto next = i + 1 < valid.size() ? static_cast<unsigned char>(valid[i + 1]) : 0u;
    if (u < 0x20 || u == 0x7F) {
      escape(u);
    } else if (u == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // C1 controls (U+0080 to U+009F; U+0085 ends a line, U+009B starts
      // a terminal sequence), two bytes in UTF-8, written by their code.
      escape(next);
      // Steps over the second byte of the pair, so C2 85 comes out as \x85 and nothing more.
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string hexText(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t c : bytes) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xF]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> parseHex(std::string_view hex) {
  // Empty input passes this test and gives an empty vector, not an absent result.
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

}  // namespace pendra::platform
