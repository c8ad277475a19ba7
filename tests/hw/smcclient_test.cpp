/*
 * Checks how SMC keys are read and written through an 80-byte request block, against a simulated
 * SMC. The plain tests cover the packing by itself: four-character codes, field offsets and the
 * 32-byte value area. The fixture tests call load first, which builds a machine from JSON, puts a
 * recording transport in front of its SMC and opens a connection. Requests then pass through the
 * recorder, so a test can compare what was sent, what the client answered and what the simulator
 * holds afterwards. The last tests open connections without the fixture and look at the service
 * names tried and the number left open.
 */
#include "hw/smcclient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/simulated.h"

namespace pendra::hw {
namespace {

// Passes every call on and keeps the request blocks, so a test sees the wire.
class Recording final : public platform::SMCTransport {
 public:
  explicit Recording(platform::SMCTransport& inner) : inner_(inner) {}
  std::optional<std::uint32_t> openService(std::string_view name) override {
    // Noted before the inner call, so a name that fails to open is listed too; the fallback test
    // relies on that.
    opened.emplace_back(name);
    return inner_.openService(name);
  }
  int callStructMethod(std::uint32_t c, std::uint32_t selector, const platform::SMCBlock& in,
                       platform::SMCBlock& out) override {
    // The block is copied before it is passed on, so a request the SMC turns down still shows up
    // here.
    sent.push_back(in);
    return inner_.callStructMethod(c, selector, in, out);
  }
  void close(std::uint32_t c) override { inner_.close(c); }

  // Picks the write commands out of what was sent, by the command byte. The key info lookup that
  // goes with a write is left out, so an empty result means that no value was sent.
  std::vector<platform::SMCBlock> writes() const {
    std::vector<platform::SMCBlock> w;
    for (const auto& b : sent)
      if (b[block::kCommand] == kSmcWriteBytes) w.push_back(b);
    return w;
  }
  std::vector<std::string> opened;
  std::vector<platform::SMCBlock> sent;

 private:
  // Not owned: the inner transport has to outlive the recorder.
  platform::SMCTransport& inner_;
};

namespace block = platform::smcblock;

// Reads four bytes in the machine's own order, as the block stores them. memcpy keeps this valid
// at an offset that is not aligned for a 32-bit value; at + 4 must stay within the block.
std::uint32_t u32At(const platform::SMCBlock& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

class SmcClient : public ::testing::Test {
 protected:
  // Takes the JSON of the "smc" section alone and wraps it into a whole machine. A test calls this
  // before it touches wire_ or conn_, which are null and 0 until then.
  void load(const std::string& smcSection) {
    platform_ = testing::simulated(R"({"smc": )" + smcSection + "}").p;
    wire_ = std::make_unique<Recording>(*platform_.smc);
    auto c = smcOpen(*wire_);
    ASSERT_TRUE(c);
    conn_ = *c;
  }
  void TearDown() override {
    // Without a load there is nothing to close. A test that closed conn_ itself gets a second
    // close of the same number here.
    if (wire_) wire_->close(conn_);
  }

  // Declared before wire_ and so destroyed after it: the recorder holds a reference to the SMC
  // that this platform owns.
  platform::Platform platform_;
  std::unique_ptr<Recording> wire_;
  Connection conn_ = 0;
};

// One key per size case: none, more than the block's 32 bytes, two bytes, and a four-byte float.
// "BIG " claims 40 bytes but lists 32, counting from 0x01 to 0x20, so the last byte read tells
// where the read ended.
constexpr const char* kKeys = R"({"keys": {
  "ZERO": {"type": "ui8 ", "size": 0, "writable": true},
  "BIG ": {"type": "ch8*", "size": 40, "hex": "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"},
  "TWO ": {"type": "fpe2", "hex": "12c1", "writable": true},
  "F0Tg": {"type": "flt ", "value": 2000, "writable": true}
}})";

TEST(FourCC, PacksFirstCharacterHighAndPadsWithSpaces) {
  struct Case {
    const char* text;
    std::uint32_t code;
  };
  // "flt" and "flt " give the same code because a short name is filled up with 0x20. The empty
  // name becomes four spaces, and "F0Acx" loses its fifth character.
  const Case cases[] = {
      {"FNum", 0x464E756D}, {"flt ", 0x666C7420}, {"flt", 0x666C7420}, {"ui8", 0x75693820},
      {"ui8 ", 0x75693820}, {"", 0x20202020},     {"T", 0x54202020},   {"F0Acx", 0x46304163},
  };
  for (const auto& c : cases) EXPECT_EQ(fourCC(c.text), c.code) << '"' << c.text << '"';
}

TEST(SMCBlock, DefaultBlockIsEightyZeroBytes) {
  const platform::SMCBlock zero{};
  EXPECT_EQ(toBlock(SMCParam{}), zero);
}

// No two bytes set here are alike, so a field at a wrong offset or in the wrong byte order shows
// up in the comparison. The header takes 48 bytes and the value the 32 after it, 80 in total.
TEST(SMCBlock, EveryFieldLandsAtItsOffsetAndGapsStayZero) {
  SMCParam p{};
  p.key = 0x11121314;
  p.vers = SMCVersion{0x21, 0x22, 0x23, 0x24, 0x2526};
  p.pLimit = SMCPLimitData{0x3132, 0x3334, 0x35363738, 0x393A3B3C, 0x3D3E3F40};
  p.keyInfo.dataSize = 0x41424344;
  p.keyInfo.dataType = 0x45464748;
  p.keyInfo.dataAttributes = 0x49;
  p.padding = 0x5152;
  p.result = 0x53;
  p.status = 0x54;
  p.data8 = 0x55;
  p.data32 = 0x56575859;
  for (std::size_t i = 0; i < 32; ++i) p.bytes[i] = static_cast<std::uint8_t>(0x80 + i);

  const platform::SMCBlock b = toBlock(p);
  // Little-endian, the machine's own order.
  const std::vector<std::uint8_t> head = {
      0x14, 0x13, 0x12, 0x11,                          // key
      0x21, 0x22, 0x23, 0x24, 0x26, 0x25,              // vers
      0x00, 0x00,                                      // gap
      0x32, 0x31, 0x34, 0x33,                          // pLimit version, length
      0x38, 0x37, 0x36, 0x35, 0x3C, 0x3B, 0x3A, 0x39,  // cpu, gpu limit
      0x40, 0x3F, 0x3E, 0x3D,                          // mem limit
      0x44, 0x43, 0x42, 0x41, 0x48, 0x47, 0x46, 0x45,  // dataSize, dataType
      0x49, 0x00,                                      // dataAttributes, gap
      0x52, 0x51, 0x53, 0x54, 0x55,                    // padding, result, status, data8
      0x00,                                            // gap
      0x59, 0x58, 0x57, 0x56,                          // data32
  };
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin(), b.begin() + 48), head);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(b[48 + i], 0x80 + i);

  // The round trip starts from a block whose fields are all non-zero, so a field that fromBlock
  // dropped would come back as zeros.
  const platform::SMCBlock again = toBlock(fromBlock(b));
  EXPECT_EQ(again, b);
}

TEST(SMCBlock, SmcBytesTakesAtMostThirtyTwo) {
  SMCParam p{};
  for (std::size_t i = 0; i < 32; ++i) p.bytes[i] = static_cast<std::uint8_t>(i + 1);
  // Pairs of asked size and expected length: a negative size counts as 0, and 40 is cut to 32.
  const std::pair<int, std::size_t> cases[] = {{-5, 0}, {0, 0}, {2, 2}, {32, 32}, {40, 32}};
  for (auto [size, n] : cases) {
    const Bytes got = smcBytes(p, size);
    ASSERT_EQ(got.size(), n) << size;
    if (n > 0) {
      // Byte i holds i + 1, so the last byte returned equals the length. back() on an empty value
      // is undefined, hence the guard.
      EXPECT_EQ(got.back(), n);
    }
  }
}

TEST(SMCBlock, SetBytesLeftAlignsAndZeroesTheRest) {
  SMCParam p{};
  // Filled with a non-zero byte first; otherwise bytes that setBytes left alone would look the
  // same as bytes it cleared.
  p.bytes.fill(0xEE);
  setBytes(p, Bytes{1, 2});
  EXPECT_EQ(p.bytes[0], 1);
  EXPECT_EQ(p.bytes[1], 2);
  for (std::size_t i = 2; i < 32; ++i) EXPECT_EQ(p.bytes[i], 0);
  // Forty bytes are more than the area holds: the first 32 are taken and the rest dropped.
  setBytes(p, Bytes(40, 7));
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(p.bytes[i], 7);
}

TEST_F(SmcClient, ReadsTypeAndBytesOfTheKeysOwnSize) {
  load(kKeys);
  const auto two = smcRead(*wire_, conn_, "TWO ");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->type, fourCC("fpe2"));
  EXPECT_EQ(two->bytes, (Bytes{0x12, 0xC1}));
  // Info first, then the read with the size the info gave.
  ASSERT_EQ(wire_->sent.size(), 2u);
  EXPECT_EQ(wire_->sent[0][block::kCommand], kSmcReadKeyInfo);
  EXPECT_EQ(wire_->sent[1][block::kCommand], kSmcReadBytes);
  EXPECT_EQ(u32At(wire_->sent[1], block::kDataSize), 2u);
}

TEST_F(SmcClient, SizeOverThirtyTwoReturnsThirtyTwoBytes) {
  load(kKeys);
  const auto big = smcRead(*wire_, conn_, "BIG ");
  ASSERT_TRUE(big);
  ASSERT_EQ(big->bytes.size(), 32u);
  EXPECT_EQ(big->bytes.front(), 0x01);
  EXPECT_EQ(big->bytes.back(), 0x20);
}

TEST_F(SmcClient, SizeZeroReadsAsAbsentAndRefusesWrites) {
  load(kKeys);
  EXPECT_FALSE(smcRead(*wire_, conn_, "ZERO"));
  EXPECT_FALSE(smcRead(*wire_, conn_, "NONE"));
  // The write ends after the info lookup, so the recorder holds no write command. Refusing it
  // there differs from sending it and having the SMC turn it down.
  EXPECT_FALSE(smcWrite(*wire_, conn_, "ZERO", Bytes{1}));
  EXPECT_TRUE(wire_->writes().empty());
}

TEST_F(SmcClient, EmptyWriteSendsThirtyTwoZeroBytesWithTheKeysOwnSizeAndType) {
  load(kKeys);
  EXPECT_TRUE(smcWrite(*wire_, conn_, "TWO ", Bytes{}));
  const auto w = wire_->writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(u32At(w[0], block::kKey), fourCC("TWO "));
  EXPECT_EQ(u32At(w[0], block::kDataSize), 2u);
  EXPECT_EQ(u32At(w[0], block::kDataType), fourCC("fpe2"));
  // Runs from the value area to the end of the block, past the key's two bytes, so leftovers after
  // the value would be noticed as well.
  for (std::size_t i = block::kBytes; i < w[0].size(); ++i) EXPECT_EQ(w[0][i], 0) << i;
  // Asks the simulator directly instead of reading through the client. The key held 12 C1 before,
  // so the zeros come from this write.
  EXPECT_EQ(*static_cast<platform::sim::VirtualSMC&>(*platform_.smc).value("TWO "), (Bytes{0, 0}));
}

TEST_F(SmcClient, LongWriteSendsTheFirstThirtyTwoBytesAndTheKeysSize) {
  load(kKeys);
  Bytes value(40);
  for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_TRUE(smcWrite(*wire_, conn_, "F0Tg", value));
  const auto w = wire_->writes();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(u32At(w[0], block::kDataSize), 4u);
  // All 32 bytes travel although the size field says 4: the length of the value given does not
  // change the size sent.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(w[0][block::kBytes + i], i + 1);
}

TEST_F(SmcClient, GivenTypeIsSentUnchangedElseTheKeysOwn) {
  load(kKeys);
  auto& smc = static_cast<platform::sim::VirtualSMC&>(*platform_.smc);
  // The SMC turns the wrong type down in its result byte: the write fails.
  EXPECT_FALSE(smcWrite(*wire_, conn_, "F0Tg", Bytes{0, 0, 0x80, 0x3F}, fourCC("ui32")));
  // Still the 2000 from kKeys, as a little-endian float: 0x44FA0000 is stored as 00 00 FA 44. The
  // value written below, 00 00 80 3F, is 1.0.
  EXPECT_EQ(*smc.value("F0Tg"), (Bytes{0, 0, 0xFA, 0x44}));
  EXPECT_TRUE(smcWrite(*wire_, conn_, "F0Tg", Bytes{0, 0, 0x80, 0x3F}));
  EXPECT_EQ(*smc.value("F0Tg"), (Bytes{0, 0, 0x80, 0x3F}));
  const auto w = wire_->writes();
  // The refused write counts too: the client sends the wrong type and leaves the verdict to the
  // SMC.
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(u32At(w[0], block::kDataType), fourCC("ui32"));
  EXPECT_EQ(u32At(w[1], block::kDataType), fourCC("flt "));
}

// A write counts only when the SMC's result byte says it took; the value
// read back afterwards agrees with what the write answered.
TEST_F(SmcClient, AWriteTheSmcRefusesFailsAndLeavesTheValue) {
  load(R"({"keys": {
    "RDON": {"type": "ui8 ", "value": 3},
    "FREE": {"type": "ui8 ", "value": 0, "writable": true},
    "NOZR": {"type": "ui8 ", "value": 1, "writable": true, "refuses": "zero"},
    "NOON": {"type": "ui8 ", "value": 0, "writable": true, "refuses": "non-zero"},
    "Ftst": {"type": "ui8 ", "value": 0, "writable": true},
    "LOCK": {"type": "ui8 ", "value": 0, "writable": true, "lock": {"needs": "Ftst"}}
  }})");
  auto& smc = static_cast<platform::sim::VirtualSMC&>(*platform_.smc);
  struct Case {
    const char* key;
    std::uint8_t value;
    std::optional<std::uint32_t> type;
    bool took;
    std::uint8_t after;
  };
  // The rows run in order on one SMC and build on each other. "FREE" still holds the 7 of the
  // first row when its 9 is refused, and "LOCK" takes its 1 once the row before has set "Ftst".
  // Moving a row changes what the later ones should expect.
  const Case cases[] = {
      {"FREE", 7, std::nullopt, true, 7},
      {"RDON", 7, std::nullopt, false, 3},         // not writable (0x86)
      {"FREE", 9, fourCC("ui16"), false, 7},       // another type (0x88)
      {"NOZR", 0, std::nullopt, false, 1},         // a hand-back refused
      {"NOZR", 2, std::nullopt, true, 2},
      {"NOON", 1, std::nullopt, false, 0},         // a take refused
      {"NOON", 0, std::nullopt, true, 0},
      {"LOCK", 1, std::nullopt, false, 0},         // locked until "Ftst" is set
      {"Ftst", 1, std::nullopt, true, 1},
      {"LOCK", 1, std::nullopt, true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(smcWrite(*wire_, conn_, c.key, Bytes{c.value}, c.type), c.took) << c.key << " " << int{c.value};
    const auto back = smcRead(*wire_, conn_, c.key);
    ASSERT_TRUE(back) << c.key;
    EXPECT_EQ(back->bytes, Bytes{c.after}) << c.key;
    // Compared with the simulator's own value as well, so a mistake in smcRead cannot hide one in
    // smcWrite.
    EXPECT_EQ(*smc.value(c.key), Bytes{c.after}) << c.key;
  }
}

// Answers every exchange through the inner transport, then puts a fixed
// result byte into the reply, as an SMC with a code of its own would.
class ResultByte final : public platform::SMCTransport {
 public:
  ResultByte(platform::SMCTransport& inner, std::uint8_t result) : inner_(inner), result_(result) {}
  std::optional<std::uint32_t> openService(std::string_view name) override { return inner_.openService(name); }
  int callStructMethod(std::uint32_t c, std::uint32_t selector, const platform::SMCBlock& in,
                       platform::SMCBlock& out) override {
    const int rc = inner_.callStructMethod(c, selector, in, out);
    // Set after the inner call has returned, so the exchange has already taken effect there. What
    // changes is the answer the client sees, for info lookups, reads and writes alike.
    out[block::kResult] = result_;
    return rc;
  }
  void close(std::uint32_t c) override { inner_.close(c); }

 private:
  platform::SMCTransport& inner_;
  std::uint8_t result_;
};

// Reads keep looking at the key's size and bytes only; any result byte but
// 0 fails a write.
TEST_F(SmcClient, TheResultByteDecidesWritesOnly) {
  load(kKeys);
  for (std::uint8_t result : {std::uint8_t{0x01}, platform::kSmcResultNotWritable, std::uint8_t{0xFF}}) {
    ResultByte odd(*wire_, result);
    const auto read = smcRead(odd, conn_, "TWO ");
    ASSERT_TRUE(read) << int{result};
    EXPECT_EQ(read->bytes, (Bytes{0x12, 0xC1}));
    EXPECT_FALSE(smcWrite(odd, conn_, "F0Tg", Bytes{0, 0, 0x80, 0x3F})) << int{result};
  }
  // The same write through the same wrapper with the good result byte, which shows that the
  // failures above came from the byte and not from the wrapper.
  ResultByte ok(*wire_, platform::kSmcResultOk);
  EXPECT_TRUE(smcWrite(ok, conn_, "F0Tg", Bytes{0, 0, 0x80, 0x3F}));
}

TEST_F(SmcClient, AClosedConnectionReadsNothing) {
  load(kKeys);
  wire_->close(conn_);
  EXPECT_FALSE(smcRead(*wire_, conn_, "TWO "));
  EXPECT_FALSE(smcWrite(*wire_, conn_, "TWO ", Bytes{1}));
  // A bare request as well, since smcRead and smcWrite could fail for reasons of their own;
  // smcCall has to report the closed connection itself.
  SMCParam request{};
  request.data8 = kSmcReadKeyInfo;
  EXPECT_FALSE(smcCall(*wire_, conn_, request));
}

TEST(SmcOpen, FallsBackToTheSecondServiceName) {
  // This machine offers the second name alone, so the first attempt has to fail before the
  // fallback is reached.
  auto machine = testing::simulated(R"({"smc": {"services": ["AppleSMCKeysEndpoint"]}})");
  auto& smc = static_cast<platform::sim::VirtualSMC&>(*machine.p.smc);
  Recording wire(smc);
  const auto conn = smcOpen(wire);
  ASSERT_TRUE(conn);
  EXPECT_NE(*conn, 0u);
  EXPECT_EQ(wire.opened, (std::vector<std::string>{"AppleSMC", "AppleSMCKeysEndpoint"}));
  // One connection, not two: the failed first name left nothing open. There is no fixture here to
  // close it, so the test does so itself.
  EXPECT_EQ(smc.openConnections(), 1u);
  smc.close(*conn);
  EXPECT_EQ(smc.openConnections(), 0u);
}

TEST(SmcOpen, AbsentWhenNoServiceOpensAndNothingStaysOpen) {
  auto machine = testing::simulated(R"({"smc": {"services": []}})");
  auto& smc = static_cast<platform::sim::VirtualSMC&>(*machine.p.smc);
  EXPECT_FALSE(smcOpen(smc));
  EXPECT_EQ(smc.openConnections(), 0u);

  // The base class used as it is, with no simulator behind it; smcOpen has to come back empty here
  // too.
  platform::SMCTransport none;  // a machine without the service at all
  EXPECT_FALSE(smcOpen(none));
}

}  // namespace
}  // namespace pendra::hw
