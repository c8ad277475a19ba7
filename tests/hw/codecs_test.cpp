/*
 * Checks how SMC values turn into numbers and back, on plain byte lists and through a simulated
 * machine. open() builds the machine from a JSON list of keys and connects to it; read tests call
 * smcNumber() on that connection, while write tests call smcWriteNumber() and then look at the
 * requests sent or the bytes the device holds. No state is shared between tests.
 */
#include "hw/codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/sim/machine.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/simulated.h"

namespace pendra::hw {
namespace {

struct Smc {
  platform::Platform platform;
  Connection conn = 0;
  // Reaches the stored bytes without going through the client; valid only while platform.smc is a
  // VirtualSMC.
  platform::sim::VirtualSMC& device() { return static_cast<platform::sim::VirtualSMC&>(*platform.smc); }
};

// The key list is pasted in as it stands, so it must be a complete JSON object. A failed open
// leaves conn at 0.
Smc open(const std::string& keys) {
  Smc s{testing::simulated(R"({"smc": {"keys": )" + keys + "}}").p};
  s.conn = smcOpen(*s.platform.smc).value_or(0);
  return s;
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[3];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

// Too few bytes decode to 0 instead of failing, and surplus ones are ignored: the trailing 0xFF
// leaves 0x3F800000, which is 1.0.
TEST(Decode, ShortListsGiveZero) {
  EXPECT_EQ(flt(Bytes{0, 0, 0x80}), 0);
  EXPECT_EQ(fpe2(Bytes{0x12}), 0);
  EXPECT_EQ(sp78(Bytes{}), 0);
  EXPECT_EQ(flt(Bytes{0, 0, 0x80, 0x3F, 0xFF}), 1.0);
}

TEST(Decode, SmcNumberByTypeThenBySize) {
  struct Case {
    const char* type;
    const char* hex;
    double value;
  };
  // fpe2 has two fraction bits, so 12c1 is 4801 / 4 = 1200.25; sp78 is signed with eight, so ff80
  // is -128 / 256 = -0.5.
  const Case cases[] = {
      {"fpe2", "12c1", 1200.25},
      {"fpe2", "12", 0},          // too short for its type: a value, not absent
      {"sp78", "ff80", -0.5},
      {"sp78", "2d80", 45.5},
      {"sp78", "8000", -128},
      {"flt ", "00009644", 1200},
      {"flt ", "0000", 0},
      {"ui8 ", "ff", 255},
      {"ui8 ", "0709", 7},
      {"ui16", "0102", 258},
      {"ui16", "2a", 42},         // one byte: the byte
      {"abcd", "00004040", 3},    // other types: 4 bytes single precision,
      {"abcd", "0000404011", 3},
      {"abcd", "12c1", 1200.25},  // 2 or 3 bytes fixed point,
      {"abcd", "12c1ff", 1200.25},
      {"abcd", "07", 7},          // 1 byte the byte
  };
  for (const auto& c : cases) {
    auto smc = open(std::string(R"({"K000": {"type": ")") + c.type + R"(", "hex": ")" + c.hex + R"("}})");
    const auto v = smcNumber(*smc.platform.smc, smc.conn, "K000");
    ASSERT_TRUE(v) << c.type << " " << c.hex;
    EXPECT_DOUBLE_EQ(*v, c.value) << c.type << " " << c.hex;
  }
}

// Size 0 counts as no value at all, unlike too few bytes for the type, which read as 0.
TEST(Decode, SmcNumberAbsentForAMissingOrEmptyKey) {
  auto smc = open(R"({"ZERO": {"type": "ui8 ", "size": 0}})");
  EXPECT_FALSE(smcNumber(*smc.platform.smc, smc.conn, "ZERO"));
  EXPECT_FALSE(smcNumber(*smc.platform.smc, smc.conn, "NONE"));
}

TEST(Encode, ByTypeAndSizeWithClamping) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* type;
    int size;
    const char* hex;
  };
  // Fractions are cut, not rounded, and values outside the range stop at its ends. NaN goes to the
  // upper end, ff for ui8.
  const Case cases[] = {
      {1200.3, "fpe2", 2, "12c1"},  // 4801.2 cut to 4801
      {-1, "fpe2", 2, "0000"},
      {70000, "fpe2", 2, "ffff"},   // 280000 clamped
      {-inf, "fpe2", 2, "0000"},
      {70000, "ui16", 2, "ffff"},
      {inf, "ui16", 2, "ffff"},
      {258.9, "ui16", 2, "0102"},
      {-5, "ui8 ", 1, "00"},
      {300, "ui8 ", 1, "ff"},
      {255, "ui8 ", 1, "ff"},
      {nan, "ui8 ", 1, "ff"},
      {7.9, "ui8 ", 1, "07"},
      {45.7, "sp78", 2, "2d"},      // a single byte, whatever the key's size
      {1.5, "flt ", 4, "0000c03f"},
      {3, "flt ", 2, "00004040"},   // "flt " is a float at any size
      {3, "abcd", 4, "00004040"},   // unnamed types of 4 bytes or more: float
      {3, "abcd", 8, "00004040"},
      {3, "abcd", 2, "03"},         // smaller: one clamped byte
      {3, "ui16", 4, "0003"},       // named types keep their rule at any size
      {3, "fpe2", 4, "000c"},
  };
  // Comparing hex text checks the length too: sp78 must give 2d, not 2d00.
  for (const auto& c : cases)
    EXPECT_EQ(hex(encodeNumber(c.value, fourCC(c.type), c.size)), c.hex) << c.value << " " << c.type << " " << c.size;
}

TEST(WriteNumber, MissingKeySendsNothing) {
  auto smc = open(R"({"F0Tg": {"type": "fpe2", "value": 0, "writable": true}})");
  // A transport that counts write requests on their way to the SMC.
  struct Counting final : platform::SMCTransport {
    // Only struct calls are forwarded, so the connection must be opened on the inner transport
    // first, as open() does.
    platform::SMCTransport& inner;
    int writes = 0;
    explicit Counting(platform::SMCTransport& i) : inner(i) {}
    int callStructMethod(std::uint32_t c, std::uint32_t s, const platform::SMCBlock& in,
                         platform::SMCBlock& out) override {
      if (in[platform::smcblock::kCommand] == kSmcWriteBytes) ++writes;
      return inner.callStructMethod(c, s, in, out);
    }
  } wire(*smc.platform.smc);
  // F9Tg is not among the keys, so there is no type to encode in and the call fails before a write
  // goes out.
  EXPECT_FALSE(smcWriteNumber(wire, smc.conn, "F9Tg", 2000));
  EXPECT_EQ(wire.writes, 0);
  EXPECT_TRUE(smcWriteNumber(wire, smc.conn, "F0Tg", 1200.3));
  EXPECT_EQ(wire.writes, 1);
}

TEST(WriteNumber, EncodesInTheKeysTypeAndPadsToItsSize) {
  auto smc = open(R"({
    "F0Tg": {"type": "fpe2", "value": 0, "writable": true},
    "TS0P": {"type": "sp78", "value": 0, "writable": true},
    "F1Tg": {"type": "flt ", "value": 0, "writable": true}
  })");
  auto& t = *smc.platform.smc;
  EXPECT_TRUE(smcWriteNumber(t, smc.conn, "F0Tg", 1200.3));
  EXPECT_EQ(hex(*smc.device().value("F0Tg")), "12c1");
  // One byte for a two-byte key: the second is zero, so 45.7 reads back as 45.
  EXPECT_TRUE(smcWriteNumber(t, smc.conn, "TS0P", 45.7));
  EXPECT_EQ(hex(*smc.device().value("TS0P")), "2d00");
  EXPECT_DOUBLE_EQ(*smcNumber(t, smc.conn, "TS0P"), 45.0);
  EXPECT_TRUE(smcWriteNumber(t, smc.conn, "F1Tg", 2500));
  // 2500 is exact in single precision, so the double comparison holds.
  EXPECT_DOUBLE_EQ(*smcNumber(t, smc.conn, "F1Tg"), 2500);
}

}  // namespace
}  // namespace pendra::hw
