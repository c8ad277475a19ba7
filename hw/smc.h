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
#include "platform/smcvalue.h"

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

// The block as the kernel sees it; every offset is fixed by the interface.
static_assert(std::is_standard_layout_v<SMCParam> && std::is_trivially_copyable_v<SMCParam>);
static_assert(sizeof(SMCVersion) == 6 && sizeof(SMCPLimitData) == 16 && sizeof(SMCKeyInfoData) == 10);
static_assert(sizeof(SMCParam) == 80);
static_assert(offsetof(SMCParam, key) == 0);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, major) == 4);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, minor) == 5);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, build) == 6);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, reserved) == 7);
static_assert(offsetof(SMCParam, vers) + offsetof(SMCVersion, release) == 8);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, version) == 12);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, length) == 14);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, cpuPLimit) == 16);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, gpuPLimit) == 20);
static_assert(offsetof(SMCParam, pLimit) + offsetof(SMCPLimitData, memPLimit) == 24);
static_assert(offsetof(SMCParam, keyInfo) + offsetof(SMCKeyInfoData, dataSize) == 28);
static_assert(offsetof(SMCParam, keyInfo) + offsetof(SMCKeyInfoData, dataType) == 32);
static_assert(offsetof(SMCParam, keyInfo) + offsetof(SMCKeyInfoData, dataAttributes) == 36);
static_assert(offsetof(SMCParam, padding) == 38);
static_assert(offsetof(SMCParam, result) == 40);
static_assert(offsetof(SMCParam, status) == 41);
static_assert(offsetof(SMCParam, data8) == 42);
static_assert(offsetof(SMCParam, data32) == 44);
static_assert(offsetof(SMCParam, bytes) == 48);

// Request codes carried in data8.
inline constexpr std::uint8_t kSmcReadKeyInfo = 9;
inline constexpr std::uint8_t kSmcReadBytes = 5;
inline constexpr std::uint8_t kSmcWriteBytes = 6;
inline constexpr std::uint32_t kSmcSelector = 2;

// The 80 bytes that cross to the kernel: each field at its offset in the
// machine's byte order, every gap zero.
platform::SmcBlock toBlock(const SMCParam& p);
SMCParam fromBlock(const platform::SmcBlock& block);

// A key's type code and current value.
struct SmcReading {
  std::uint32_t type = 0;
  Bytes bytes;
};

// Four characters, first in the most significant byte, padded with spaces.
// The SMC itself packs its keys by the same rule.
constexpr std::uint32_t fourCC(std::string_view text) { return platform::smcCode(text); }

// The SMC user client, or absent when no SMC service can be opened.
// The caller owns the connection and closes it through the transport.
std::optional<Connection> smcOpen(platform::SmcTransport& smc);

// One exchange; absent when the kernel call fails.
std::optional<SMCParam> smcCall(platform::SmcTransport& smc, Connection conn, const SMCParam& request);

// The first min(max(size, 0), 32) value bytes of a reply.
Bytes smcBytes(const SMCParam& reply, int size);

// Left-aligned into bytes; at most 32 are taken, the rest are zero.
void setBytes(SMCParam& p, std::span<const std::uint8_t> value);

// Absent when the key is unknown (size 0) or a call fails.
std::optional<SmcReading> smcRead(platform::SmcTransport& smc, Connection conn, std::string_view key);

// Sends the key's own size; the key's own type unless one is given. True when
// the kernel took the call (the SMC's own result is not examined).
bool smcWrite(platform::SmcTransport& smc, Connection conn, std::string_view key,
              std::span<const std::uint8_t> value, std::optional<std::uint32_t> type = std::nullopt);

}  // namespace pendra::hw
