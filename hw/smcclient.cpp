/*
 * Exchanges fixed-size blocks with the SMC to read and write its keys. smcRead and smcWrite each
 * take two exchanges: keyInfo first asks for the key's size and type, then a second request
 * carries that size along with the read or write command. Both go through smcCall, which lays the
 * request out with toBlock and turns the reply back into a record with fromBlock. Nothing is kept
 * between calls; the caller holds the connection that smcOpen returned and passes it in each time.
 */
#include "hw/smcclient.h"

#include <algorithm>
#include <cstring>

namespace pendra::hw {
namespace {

using platform::setSmcField;
using platform::smcField;

// Where each nested record starts in the block; a member's place is this plus its offset within
// the record. For dataType that is 28 + 4 = 32.
constexpr std::size_t kVers = offsetof(SMCParam, vers);
constexpr std::size_t kLimit = offsetof(SMCParam, pLimit);
constexpr std::size_t kInfo = offsetof(SMCParam, keyInfo);

}  // namespace

platform::SMCBlock toBlock(const SMCParam& p) {
  // Field by field, so the gaps are zero whatever the record's padding holds.
  platform::SMCBlock b{};
  setSmcField(b, offsetof(SMCParam, key), p.key);
  setSmcField(b, kVers + offsetof(SMCVersion, major), p.vers.major);
  setSmcField(b, kVers + offsetof(SMCVersion, minor), p.vers.minor);
  setSmcField(b, kVers + offsetof(SMCVersion, build), p.vers.build);
  setSmcField(b, kVers + offsetof(SMCVersion, reserved), p.vers.reserved);
  setSmcField(b, kVers + offsetof(SMCVersion, release), p.vers.release);
  setSmcField(b, kLimit + offsetof(SMCPLimitData, version), p.pLimit.version);
  setSmcField(b, kLimit + offsetof(SMCPLimitData, length), p.pLimit.length);
  setSmcField(b, kLimit + offsetof(SMCPLimitData, cpuPLimit), p.pLimit.cpuPLimit);
  setSmcField(b, kLimit + offsetof(SMCPLimitData, gpuPLimit), p.pLimit.gpuPLimit);
  setSmcField(b, kLimit + offsetof(SMCPLimitData, memPLimit), p.pLimit.memPLimit);
  // The braces pass a copy: the record is packed to 2, so its 4-byte members need not have the
  // alignment a reference to them would assume.
  setSmcField(b, kInfo + offsetof(SMCKeyInfoData, dataSize), std::uint32_t{p.keyInfo.dataSize});
  setSmcField(b, kInfo + offsetof(SMCKeyInfoData, dataType), std::uint32_t{p.keyInfo.dataType});
  setSmcField(b, kInfo + offsetof(SMCKeyInfoData, dataAttributes), std::uint8_t{p.keyInfo.dataAttributes});
  setSmcField(b, offsetof(SMCParam, padding), p.padding);
  setSmcField(b, offsetof(SMCParam, result), p.result);
  setSmcField(b, offsetof(SMCParam, status), p.status);
  setSmcField(b, offsetof(SMCParam, data8), p.data8);
  setSmcField(b, offsetof(SMCParam, data32), p.data32);
  // The value bytes cross unchanged, with no byte order applied; their meaning depends on the
  // key's type.
  std::memcpy(b.data() + offsetof(SMCParam, bytes), p.bytes.data(), p.bytes.size());
  return b;
}

// The mirror of toBlock: a field added to one must be added to the other, or it is lost on the
// way. Whatever the gaps hold is ignored.
SMCParam fromBlock(const platform::SMCBlock& b) {
  SMCParam p{};
  p.key = smcField<std::uint32_t>(b, offsetof(SMCParam, key));
  p.vers.major = smcField<std::uint8_t>(b, kVers + offsetof(SMCVersion, major));
  p.vers.minor = smcField<std::uint8_t>(b, kVers + offsetof(SMCVersion, minor));
  p.vers.build = smcField<std::uint8_t>(b, kVers + offsetof(SMCVersion, build));
  p.vers.reserved = smcField<std::uint8_t>(b, kVers + offsetof(SMCVersion, reserved));
  p.vers.release = smcField<std::uint16_t>(b, kVers + offsetof(SMCVersion, release));
  p.pLimit.version = smcField<std::uint16_t>(b, kLimit + offsetof(SMCPLimitData, version));
  p.pLimit.length = smcField<std::uint16_t>(b, kLimit + offsetof(SMCPLimitData, length));
  p.pLimit.cpuPLimit = smcField<std::uint32_t>(b, kLimit + offsetof(SMCPLimitData, cpuPLimit));
  p.pLimit.gpuPLimit = smcField<std::uint32_t>(b, kLimit + offsetof(SMCPLimitData, gpuPLimit));
  p.pLimit.memPLimit = smcField<std::uint32_t>(b, kLimit + offsetof(SMCPLimitData, memPLimit));
  p.keyInfo.dataSize = smcField<std::uint32_t>(b, kInfo + offsetof(SMCKeyInfoData, dataSize));
  p.keyInfo.dataType = smcField<std::uint32_t>(b, kInfo + offsetof(SMCKeyInfoData, dataType));
  p.keyInfo.dataAttributes = smcField<std::uint8_t>(b, kInfo + offsetof(SMCKeyInfoData, dataAttributes));
  p.padding = smcField<std::uint16_t>(b, offsetof(SMCParam, padding));
  p.result = smcField<std::uint8_t>(b, offsetof(SMCParam, result));
  p.status = smcField<std::uint8_t>(b, offsetof(SMCParam, status));
  p.data8 = smcField<std::uint8_t>(b, offsetof(SMCParam, data8));
  p.data32 = smcField<std::uint32_t>(b, offsetof(SMCParam, data32));
  std::memcpy(p.bytes.data(), b.data() + offsetof(SMCParam, bytes), p.bytes.size());
  return p;
}

std::optional<Connection> smcOpen(platform::SMCTransport& smc) {
  for (const char* name : platform::kSmcServiceClasses) {
    // A connection of 0 counts as not opened, so the next class name is tried; the first usable
    // one wins.
    if (auto conn = smc.openService(name); conn && *conn != 0) return conn;
  }
  return std::nullopt;
}

std::optional<SMCParam> smcCall(platform::SMCTransport& smc, Connection conn, const SMCParam& request) {
  platform::SMCBlock reply{};
  // Only the kernel's return code is judged here. The SMC's own result byte stays in the reply for
  // the caller to examine.
  if (smc.callStructMethod(conn, kSmcSelector, toBlock(request), reply) != 0) return std::nullopt;
  return fromBlock(reply);
}

Bytes smcBytes(const SMCParam& reply, int size) {
  // Clamped while still signed, since a negative size converted first would become a huge count:
  // -1 gives 0 bytes, 40 gives 32.
  const auto n = static_cast<std::size_t>(std::clamp(size, 0, 32));
  return Bytes(reply.bytes.begin(), reply.bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

void setBytes(SMCParam& p, std::span<const std::uint8_t> value) {
  // Cleared first so that a shorter value leaves nothing of an earlier one behind it.
  p.bytes.fill(0);
  std::copy_n(value.begin(), std::min(value.size(), p.bytes.size()), p.bytes.begin());
}

namespace {

// The key's size and type, or absent when the SMC does not know the key.
std::optional<SMCKeyInfoData> keyInfo(platform::SMCTransport& smc, Connection conn, std::uint32_t key) {
  SMCParam request{};
  request.key = key;
  request.data8 = kSmcReadKeyInfo;
  const auto reply = smcCall(smc, conn, request);
  // Callers can therefore count on a size of at least 1.
  if (!reply || reply->keyInfo.dataSize == 0) return std::nullopt;
  return reply->keyInfo;
}

}  // namespace

std::optional<SMCReading> smcRead(platform::SMCTransport& smc, Connection conn, std::string_view key) {
  const std::uint32_t code = fourCC(key);
  const auto info = keyInfo(smc, conn, code);
  if (!info) return std::nullopt;

  SMCParam request{};
  request.key = code;
  // The read request carries the size just learned; its type field stays 0, and the type returned
  // below comes from the key info, not from this reply.
  request.keyInfo.dataSize = info->dataSize;
  request.data8 = kSmcReadBytes;
  const auto reply = smcCall(smc, conn, request);
  if (!reply) return std::nullopt;

  // Cut to 32 before narrowing, so a huge size cannot turn negative.
  const int size = static_cast<int>(std::min<std::uint32_t>(info->dataSize, 32));
  return SMCReading{info->dataType, smcBytes(*reply, size)};
}

bool smcWrite(platform::SMCTransport& smc, Connection conn, std::string_view key,
              std::span<const std::uint8_t> value, std::optional<std::uint32_t> type) {
  const std::uint32_t code = fourCC(key);
  const auto info = keyInfo(smc, conn, code);
  if (!info) return false;

  SMCParam request{};
  request.key = code;
  // The key's size, not the value's: 2 bytes given for a 4-byte key go out as those 2 followed by
  // 2 zeros.
  request.keyInfo.dataSize = info->dataSize;
  request.keyInfo.dataType = type.value_or(info->dataType);
  request.data8 = kSmcWriteBytes;
  setBytes(request, value);
  // A write the SMC refuses (a read-only or locked key, a size or type it
  // does not take) comes back from a call that itself succeeded: only the
  // result byte tells.
  const auto reply = smcCall(smc, conn, request);
  return reply && reply->result == platform::kSmcResultOk;
}

}  // namespace pendra::hw
