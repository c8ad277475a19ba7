#pragma once
// The SMC kernel service's user client: open by service class, exchange
// 80-byte parameter blocks, close. The block's layout and its codes are a
// hardware interface; they are written here once, for the client, every
// backend that answers it, and the tests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace pendra::platform {

using SMCBlock = std::array<std::uint8_t, 80>;

// Four characters, first in the most significant byte, padded with spaces.
// Keys and type codes are packed alike.
constexpr std::uint32_t smcCode(std::string_view fourChars) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < 4; ++i)
    code = (code << 8) | static_cast<std::uint8_t>(i < fourChars.size() ? fourChars[i] : ' ');
  return code;
}

// The four characters of a packed code.
inline std::string smcCodeText(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * (3 - i))) & 0xFF);
  return s;
}

// Where each field sits in the block, in the machine's byte order.
namespace smcblock {
inline constexpr std::size_t kKey = 0;            // uint32
inline constexpr std::size_t kVersMajor = 4;      // uint8
inline constexpr std::size_t kVersMinor = 5;      // uint8
inline constexpr std::size_t kVersBuild = 6;      // uint8
inline constexpr std::size_t kVersReserved = 7;   // uint8
inline constexpr std::size_t kVersRelease = 8;    // uint16
inline constexpr std::size_t kLimitVersion = 12;  // uint16
inline constexpr std::size_t kLimitLength = 14;   // uint16
inline constexpr std::size_t kCpuPLimit = 16;     // uint32
inline constexpr std::size_t kGpuPLimit = 20;     // uint32
inline constexpr std::size_t kMemPLimit = 24;     // uint32
inline constexpr std::size_t kDataSize = 28;      // uint32
inline constexpr std::size_t kDataType = 32;      // uint32
inline constexpr std::size_t kAttributes = 36;    // uint8
inline constexpr std::size_t kPadding = 38;       // uint16
inline constexpr std::size_t kResult = 40;        // uint8
inline constexpr std::size_t kStatus = 41;        // uint8
inline constexpr std::size_t kCommand = 42;       // uint8, the request code ("data8")
inline constexpr std::size_t kData32 = 44;        // uint32
inline constexpr std::size_t kBytes = 48;         // 32 value bytes
inline constexpr std::size_t kMaxBytes = 32;
}  // namespace smcblock

// A field of the block at its offset, in the machine's byte order.
template <typename T>
T smcField(const SMCBlock& block, std::size_t at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T v{};
  std::memcpy(&v, block.data() + at, sizeof v);
  return v;
}
template <typename T>
void setSmcField(SMCBlock& block, std::size_t at, T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(block.data() + at, &v, sizeof v);
}

// The kernel service classes of the SMC, in the order a client tries them:
// Intel Macs and most Apple-silicon ones, then the newest.
inline constexpr std::array<const char*, 2> kSmcServiceClasses = {"AppleSMC", "AppleSMCKeysEndpoint"};

// The fans' keys.
namespace smckey {
inline constexpr const char* kFanCount = "FNum";  // ui8, how many fans
inline constexpr const char* kFanTest = "Ftst";   // ui8, 1 unlocks the mode keys where they are locked
// A fan's keys are "F" + its index + one of these.
inline constexpr const char* kActual = "Ac";   // speed now, rpm
inline constexpr const char* kMinimum = "Mn";  // lowest speed, rpm
inline constexpr const char* kMaximum = "Mx";  // highest speed, rpm
inline constexpr const char* kTarget = "Tg";   // speed asked for in manual mode, rpm
inline constexpr const char* kMode = "md";     // 1: manual, 0: automatic
inline constexpr const char* kModeOld = "Md";  // the same on older models
}  // namespace smckey

// "F" + index + suffix: "F0Ac", "F1md".
inline std::string smcFanKey(std::int64_t index, const char* suffix) {
  return "F" + std::to_string(index) + suffix;
}

// The one struct method of the user client, and the requests it takes.
inline constexpr std::uint32_t kSmcSelector = 2;
inline constexpr std::uint8_t kSmcReadKeyInfo = 9;
inline constexpr std::uint8_t kSmcReadBytes = 5;
inline constexpr std::uint8_t kSmcWriteBytes = 6;

// What the SMC puts into a reply's result byte.
inline constexpr std::uint8_t kSmcResultOk = 0x00;
inline constexpr std::uint8_t kSmcResultKeyNotFound = 0x84;
inline constexpr std::uint8_t kSmcResultNotWritable = 0x86;
inline constexpr std::uint8_t kSmcResultSizeMismatch = 0x87;
inline constexpr std::uint8_t kSmcResultTypeMismatch = 0x88;
inline constexpr std::uint8_t kSmcResultBadCommand = 0x89;
// Our own backends' answer to a mode write refused because what it would
// keep to hand the fan back (the original mode) cannot be kept safely; a
// real SMC never gives it.
inline constexpr std::uint8_t kSmcResultStateUnsafe = 0xE0;

// What a kernel call answers for a closed connection or a wrong selector.
inline constexpr int kSmcCallBadArgument = static_cast<int>(0xE00002C2u);

class SMCTransport {
 public:
  virtual ~SMCTransport();
  // Match the class, take its first service and open a user client of type 0.
  // Absent when any step fails; nothing stays retained then.
  virtual std::optional<std::uint32_t> openService(std::string_view className);
  // One struct-method call; 0 on success, with `out` filled.
  virtual int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                               SMCBlock& out);
  virtual void close(std::uint32_t connection);
  // Where a process that drives these fans takes its lock, so that only one
  // does: beside the state the fans are handed back from. Empty where the
  // backend keeps no such state.
  virtual std::string ownerLock();
  // Where the system names it beside the SMC's keys: the chip behind fan
  // `index` by a name that stays the same from boot to boot, and the fan's
  // name on that chip, and the chip's name as its driver gives it (in the
  // chip's label form). Absent
  // for an SMC of its own.
  struct FanSource {
    std::string chip;
    std::string sensor;
    std::string chipName{};
  };
  virtual std::optional<FanSource> fanSource(std::size_t index);
};

}  // namespace pendra::platform
