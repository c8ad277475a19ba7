#pragma once
// SMC client: key packing, the parameter block and the three requests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/smc.h"

namespace pendra::hw {

using Connection = std::uint32_t;
using Bytes = std::vector<std::uint8_t>;

struct SMCVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t build = 0;
  std::uint8_t reserved = 0;
  std::uint16_t release = 0;
};

struct SMCPLimitData {
  std::uint16_t version = 0;
  std::uint16_t length = 0;
  std::uint32_t cpuPLimit = 0;
  std::uint32_t gpuPLimit = 0;
  std::uint32_t memPLimit = 0;
};

// The kernel's block keeps `padding` right after these 9 bytes (at offset 38
// of the block), so the record may be aligned to 2 only: 10 bytes, not the
// 12 that natural alignment would give.
#pragma pack(push, 2)
struct SMCKeyInfoData {
  std::uint32_t dataSize = 0;
  std::uint32_t dataType = 0;
  std::uint8_t dataAttributes = 0;
};
#pragma pack(pop)

struct SMCParam {
  std::uint32_t key = 0;
  SMCVersion vers{};
  SMCPLimitData pLimit{};
  SMCKeyInfoData keyInfo{};
  std::uint16_t padding = 0;
  std::uint8_t result = 0;
  std::uint8_t status = 0;
  std::uint8_t data8 = 0;
  std::uint32_t data32 = 0;
  std::array<std::uint8_t, 32> bytes{};
};

// The block as the kernel sees it: every offset is the one the seam's
// contract fixes for every side of the exchange.
namespace block = platform::smcblock;
static_assert(std::is_standard_layout_v<SMCParam> && std::is_trivially_copyable_v<SMCParam>);
static_assert(sizeof(SMCVersion) == 6 && sizeof(SMCPLimitData) == 16 && sizeof(SMCKeyInfoData) == 10);
static_assert(sizeof(SMCParam) == std::tuple_size_v<platform::SMCBlock>);
static_assert(offsetof(SMCParam, key) == block::kKey);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, major) == block::kVersMajor);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, minor) == block::kVersMinor);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, build) == block::kVersBuild);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, reserved) == block::kVersReserved);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, release) == block::kVersRelease);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, version) == block::kLimitVersion);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, length) == block::kLimitLength);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, cpuPLimit) == block::kCpuPLimit);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, gpuPLimit) == block::kGpuPLimit);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, memPLimit) == block::kMemPLimit);
static_assert(offsetof(SMCParam, keyInfo) + offsetof(SMCKeyInfoData, dataSize) == block::kDataSize);
static_assert(offsetof(SMCParam, keyInfo) + offsetof(SMCKeyInfoData, dataType) == block::kDataType);
static_assert(offsetof(SMCParam, keyInfo) + offsetof(SMCKeyInfoData, dataAttributes) == block::kAttributes);
static_assert(offsetof(SMCParam, padding) == block::kPadding);
static_assert(offsetof(SMCParam, result) == block::kResult);
static_assert(offsetof(SMCParam, status) == block::kStatus);
static_assert(offsetof(SMCParam, data8) == block::kCommand);
static_assert(offsetof(SMCParam, data32) == block::kData32);
static_assert(offsetof(SMCParam, bytes) == block::kBytes);
static_assert(sizeof(SMCParam::bytes) == block::kMaxBytes);

using platform::kSmcReadBytes;
using platform::kSmcReadKeyInfo;
using platform::kSmcSelector;
using platform::kSmcWriteBytes;

// The 80 bytes that cross to the kernel: each field at its offset in the
// machine's byte order, every gap zero.
platform::SMCBlock toBlock(const SMCParam& p);
SMCParam fromBlock(const platform::SMCBlock& block);

// A key's type code and current value.
struct SMCReading {
  std::uint32_t type = 0;
  Bytes bytes;
};

// Four characters, first in the most significant byte, padded with spaces.
// The SMC itself packs its keys by the same rule.
constexpr std::uint32_t fourCC(std::string_view text) { return platform::smcCode(text); }

// The SMC user client, or absent when no SMC service can be opened.
// The caller owns the connection and closes it through the transport.
std::optional<Connection> smcOpen(platform::SMCTransport& smc);

// One exchange; absent when the kernel call fails.
std::optional<SMCParam> smcCall(platform::SMCTransport& smc, Connection conn, const SMCParam& request);

// The first min(max(size, 0), 32) value bytes of a reply.
Bytes smcBytes(const SMCParam& reply, int size);

// Left-aligned into bytes; at most 32 are taken, the rest are zero.
void setBytes(SMCParam& p, std::span<const std::uint8_t> value);

// Absent when the key is unknown (size 0) or a call fails.
std::optional<SMCReading> smcRead(platform::SMCTransport& smc, Connection conn, std::string_view key);

// Sends the key's own size; the key's own type unless one is given. True when
// the kernel took the call and the SMC's result byte says the write took.
// (Reads do not look at the result byte: a key the SMC does not know reads
// as absent through its size 0 already.)
bool smcWrite(platform::SMCTransport& smc, Connection conn, std::string_view key,
              std::span<const std::uint8_t> value, std::optional<std::uint32_t> type = std::nullopt);

}  // namespace pendra::hw
