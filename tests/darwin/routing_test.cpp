/*
 * Assembles interface lists byte by byte and runs the parser over them. Sound lists are checked
 * for names and full 64-bit counters, and the parsed entries are also fed to the collector through
 * a fixed Interfaces to check its sums. Damaged lists start as two good messages, have one thing
 * spoiled, and are judged by how many entries are still found.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "collector/samplers.h"
#include "platform/darwin/routing.h"

namespace pendra::platform::darwin {
namespace {

using Buffer = std::vector<std::uint8_t>;

// Copies in host byte order and works at unaligned offsets. The buffer must already reach at +
// sizeof v, as nothing grows it.
template <typename T>
void put(Buffer& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// One interface message as the kernel writes it: the header with the
// 64-bit counters, then the link address naming the interface.
Buffer interfaceMessage(const std::string& name, std::uint64_t rx, std::uint64_t tx) {
  const std::size_t addrLen = linkaddr::kData + name.size() + 6;  // name, then a 6-byte hardware address
  // The address is padded to a multiple of four, so 17 bytes take up 20. The message length covers
  // the padding, while the address's own length field below does not.
  Buffer m(ifmsg::kHeaderSize + ((addrLen + 3) & ~std::size_t{3}), 0);
  put<std::uint16_t>(m, ifmsg::kMsgLen, static_cast<std::uint16_t>(m.size()));
  m[ifmsg::kVersion] = 5;
  m[ifmsg::kType] = ifmsg::kInfo2;
  put<std::int32_t>(m, ifmsg::kAddrs, ifmsg::kLinkAddress);
  put<std::uint64_t>(m, ifmsg::kData + ifdata64::kInBytes, rx);
  put<std::uint64_t>(m, ifmsg::kData + ifdata64::kOutBytes, tx);
  const std::size_t a = ifmsg::kHeaderSize;
  m[a + linkaddr::kLen] = static_cast<std::uint8_t>(addrLen);
  m[a + linkaddr::kFamily] = linkaddr::kFamilyLink;
  m[a + linkaddr::kNameLen] = static_cast<std::uint8_t>(name.size());
  std::memcpy(m.data() + a + linkaddr::kData, name.data(), name.size());
  return m;
}

// An address message (RTM_NEWADDR), which the list interleaves.
Buffer addressMessage() {
  // Only the length and type are filled in: enough to step over the message, which must yield no
  // entry.
  Buffer m(20, 0);
  put<std::uint16_t>(m, ifmsg::kMsgLen, 20);
  m[ifmsg::kType] = 0x0c;
  return m;
}

Buffer joined(std::initializer_list<Buffer> parts) {
  Buffer out;
  for (const Buffer& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The low 32 bits are zero, so adding 5 leaves exactly 5 in the low half and a wrapped counter is
// easy to tell from a full one.
constexpr std::uint64_t kTwelveGiB = 3ull << 32;

TEST(InterfaceList, ReadsEveryInterfaceWithItsFullCounters) {
  const Buffer list = joined({interfaceMessage("lo0", 9000, 9000), addressMessage(),
                              interfaceMessage("en0", kTwelveGiB + 5, 700), addressMessage(), addressMessage(),
                              interfaceMessage("bridge100", 0, 0)});
  const auto entries = parseInterfaceList(list);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, "en0");
  ASSERT_TRUE(entries[1].link);
  EXPECT_EQ(entries[1].link->rxBytes64, kTwelveGiB + 5);
  EXPECT_EQ(entries[1].link->rxBytes, 5u);  // the low half
  EXPECT_EQ(entries[1].link->txBytes64, 700u);
  EXPECT_EQ(entries[2].name, "bridge100");
}

// Past 4 GiB the collector counts on from the 64-bit figure, not from a
// wrapped 32-bit one.
class FixedInterfaces final : public Interfaces {
 public:
  explicit FixedInterfaces(std::vector<InterfaceEntry> e) : e_(std::move(e)) {}
  std::optional<std::vector<InterfaceEntry>> list() override { return e_; }

 private:
  std::vector<InterfaceEntry> e_;
};

TEST(InterfaceList, TheCollectorSumsBeyondFourGiB) {
  Platform p = unavailablePlatform(std::make_shared<ManualClock>());
  p.interfaces = std::make_shared<FixedInterfaces>(
      parseInterfaceList(joined({interfaceMessage("lo0", 1, 1), interfaceMessage("en0", kTwelveGiB, 3),
                                 interfaceMessage("en1", 10, 4)})));
  const auto n = collector::netSample(p);
  // The loopback's single byte each way is in neither sum: 12 GiB + 10 received, 3 + 4 sent.
  EXPECT_EQ(n.received, kTwelveGiB + 10);
  EXPECT_EQ(n.sent, 7u);
  EXPECT_EQ(n.iface, "en0");
}

struct Damage {
  // Becomes the test's name suffix, so it may hold only letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*apply)(Buffer&);
  std::size_t entries;  // of the two messages
};

class DamagedList : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedList, EndsOrSkipsWithoutReadingPastTheBuffer) {
  Buffer list = joined({interfaceMessage("en0", 1, 2), interfaceMessage("en1", 3, 4)});
  GetParam().apply(list);
  EXPECT_EQ(parseInterfaceList(list).size(), GetParam().entries);
}

// The 20 is the padded link address of a three-letter name such as "en0". Giving the first message
// a name of another length can move the second one.
constexpr std::size_t kSecond = ifmsg::kHeaderSize + 20;  // where the second message begins

// A bad length loses its message and whatever follows, since the next start is unknown: spoiling
// the first gives 0, the second 1. Damage inside a message of sound length costs that message
// alone, so "NotALinkAddress" drops en0 and still finds en1.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedList,
    ::testing::Values(
        Damage{"CutShort", [](Buffer& b) { b.resize(b.size() - 1); }, 1},
        Damage{"LengthZero", [](Buffer& b) { put<std::uint16_t>(b, kSecond + ifmsg::kMsgLen, 0); }, 1},
        Damage{"LengthBeyondTheBuffer", [](Buffer& b) { put<std::uint16_t>(b, ifmsg::kMsgLen, 0xFFFF); }, 0},
        Damage{"HeaderTooShort", [](Buffer& b) { put<std::uint16_t>(b, ifmsg::kMsgLen, 100); }, 0},
        Damage{"NameLongerThanItsAddress",
               [](Buffer& b) { b[kSecond + ifmsg::kHeaderSize + linkaddr::kNameLen] = 200; }, 1},
        Damage{"NoLinkAddress", [](Buffer& b) { put<std::int32_t>(b, ifmsg::kAddrs, 0); }, 1},
        Damage{"NotALinkAddress", [](Buffer& b) { b[ifmsg::kHeaderSize + linkaddr::kFamily] = 2; }, 1},
        Damage{"Empty", [](Buffer& b) { b.clear(); }, 0},
        Damage{"ThreeBytes", [](Buffer& b) { b.resize(3); }, 0}),
    [](const ::testing::TestParamInfo<Damage>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::platform::darwin
