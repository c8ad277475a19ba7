#pragma once
// The routing sysctl's interface list (NET_RT_IFLIST2): one message per
// interface with its 64-bit counters, then its link-level address with the
// interface's name. The layout is the kernel's; it is written here once and
// pinned against the system's own headers where they exist.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/interfaces.h"

namespace pendra::platform::darwin {

namespace ifmsg {
inline constexpr std::size_t kMsgLen = 0;    // uint16, the whole message
inline constexpr std::size_t kVersion = 2;   // uint8
inline constexpr std::size_t kType = 3;      // uint8
inline constexpr std::size_t kAddrs = 4;     // int32, which addresses follow
inline constexpr std::size_t kData = 32;     // the if_data64 record
inline constexpr std::size_t kHeaderSize = 160;
inline constexpr std::uint8_t kInfo2 = 0x12;  // RTM_IFINFO2
inline constexpr std::int32_t kLinkAddress = 0x10;  // RTA_IFP
}  // namespace ifmsg

namespace ifdata64 {
inline constexpr std::size_t kInBytes = 64;   // uint64, ifi_ibytes
inline constexpr std::size_t kOutBytes = 72;  // uint64, ifi_obytes
inline constexpr std::size_t kSize = 128;
}  // namespace ifdata64

// The link-level address (sockaddr_dl) that carries the name.
namespace linkaddr {
inline constexpr std::size_t kLen = 0;      // uint8, the whole address
inline constexpr std::size_t kFamily = 1;   // uint8
inline constexpr std::size_t kNameLen = 5;  // uint8
inline constexpr std::size_t kData = 8;     // the name, then the address
inline constexpr std::uint8_t kFamilyLink = 18;  // AF_LINK
}  // namespace linkaddr

// Every interface of the list, in its order, with both counter widths
// (the 32-bit ones the low halves); messages of other kinds are passed
// over, and a message that is cut short or runs past the buffer ends the list.
std::vector<InterfaceEntry> parseInterfaceList(std::span<const std::uint8_t> bytes);

}  // namespace pendra::platform::darwin
