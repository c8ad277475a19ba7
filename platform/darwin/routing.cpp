/*
 * Walks a buffer of variable-length messages and turns each interface message that carries a
 * usable link address into an entry with its name and counters. Every length is checked before the
 * bytes it covers are read.
 */
#include "platform/darwin/routing.h"

#include <cstring>
#include <string>

#include "platform/text.h"

namespace pendra::platform::darwin {
namespace {

template <typename T>
T field(std::span<const std::uint8_t> b, std::size_t offset) {
  // Copied byte by byte because a field may lie at an address not aligned for its type.
  T v{};
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

}  // namespace

std::vector<InterfaceEntry> parseInterfaceList(std::span<const std::uint8_t> bytes) {
  std::vector<InterfaceEntry> out;
  std::size_t at = 0;
  while (bytes.size() - at >= ifmsg::kType + 1) {
    const auto msg = bytes.subspan(at);
    const std::size_t length = field<std::uint16_t>(msg, ifmsg::kMsgLen);
    // A length of 0 would otherwise keep the loop in place forever.
    if (length < ifmsg::kType + 1 || length > msg.size()) break;
    at += length;
    if (msg[ifmsg::kType] != ifmsg::kInfo2 || length < ifmsg::kHeaderSize) continue;
    if ((field<std::int32_t>(msg, ifmsg::kAddrs) & ifmsg::kLinkAddress) == 0) continue;
    // The link address is the first (and only) address after the header.
    const auto addr = msg.subspan(ifmsg::kHeaderSize, length - ifmsg::kHeaderSize);
    if (addr.size() < linkaddr::kData || addr[linkaddr::kFamily] != linkaddr::kFamilyLink) continue;
    const std::size_t nameLen = addr[linkaddr::kNameLen];
    const std::size_t addrLen = addr[linkaddr::kLen];
    // The name must fit both the message and the address's own stated length: "en0" needs 8 + 3 =
    // 11 bytes.
    if (nameLen == 0 || linkaddr::kData + nameLen > addr.size() || linkaddr::kData + nameLen > addrLen) continue;
    const auto name = addr.subspan(linkaddr::kData, nameLen);
    const std::uint64_t rx = field<std::uint64_t>(msg, ifmsg::kData + ifdata64::kInBytes);
    const std::uint64_t tx = field<std::uint64_t>(msg, ifmsg::kData + ifdata64::kOutBytes);
    // The narrow counters wrap: 5000000000 bytes become 705032704.
    out.push_back({toValidUtf8(std::string_view(reinterpret_cast<const char*>(name.data()), name.size())),
                   LinkCounters{static_cast<std::uint32_t>(rx), static_cast<std::uint32_t>(tx), rx, tx}});
  }
  return out;
}

}  // namespace pendra::platform::darwin
