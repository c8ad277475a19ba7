// hwmon fans answered as the SMC's fan keys over the user-client blocks.

#include <algorithm>
#include <cstring>

#include "platform/linux/smc.h"

namespace pendra::platform::kernel {
namespace {

constexpr std::uint32_t kConnection = 1;
constexpr std::uint32_t kFlt = smcCode("flt ");
constexpr std::uint32_t kUi8 = smcCode("ui8 ");

template <typename T>
void put(SMCBlock& b, std::size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

std::optional<double> readNumber(linuxfs::KernelFile& f) {
  const auto v = linuxfs::readSigned(f);
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// The key's type and, when `value` is asked for, its value now. Absent for
// a key this SMC does not have.
struct Key {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
};

std::optional<Key> keyOf(Hwmon& h, std::uint32_t code, std::optional<double>* value) {
  if (code == smcCode("FNum")) {
    // One decimal digit names a fan in its keys.
    if (value) *value = static_cast<double>(std::min<std::size_t>(h.fans.size(), 10));
    return Key{kUi8, 1};
  }
  const std::string name = smcCodeText(code);
  if (name[0] != 'F' || name[1] < '0' || name[1] > '9') return std::nullopt;
  const auto index = static_cast<std::size_t>(name[1] - '0');
  if (index >= h.fans.size()) return std::nullopt;
  HwmonFan& fan = h.fans[index];
  const std::string_view suffix = std::string_view(name).substr(2);
  linuxfs::KernelFile* file = nullptr;
  if (suffix == "Ac") file = &fan.input;
  else if (suffix == "Mn" && fan.minimum) file = &*fan.minimum;
  else if (suffix == "Mx" && fan.maximum) file = &*fan.maximum;
  if (file == nullptr) return std::nullopt;
  if (value) *value = readNumber(*file);
  return Key{kFlt, 4};
}

}  // namespace

std::optional<std::uint32_t> LinuxSMC::openService(std::string_view className) {
  if (className != "AppleSMC" || hwmon_->fans.empty()) return std::nullopt;
  return kConnection;
}

int LinuxSMC::callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                               SMCBlock& out) {
  if (connection != kConnection || selector != kSmcSelector) return kSmcCallBadArgument;
  std::uint32_t code = 0;
  std::memcpy(&code, in.data() + smcblock::kKey, sizeof code);
  const std::uint8_t command = in[smcblock::kCommand];
  out.fill(0);
  put(out, smcblock::kKey, code);

  if (command == kSmcReadKeyInfo) {
    // The value is read here, once: a sensor that does not answer makes the
    // key unknown, and the read that follows takes this value.
    std::optional<double> value;
    const auto key = keyOf(*hwmon_, code, &value);
    pending_.reset();
    if (!key || !value) {
      out[smcblock::kResult] = kSmcResultKeyNotFound;
      return 0;
    }
    pending_ = Pending{code, *value};
    put(out, smcblock::kDataSize, key->size);
    put(out, smcblock::kDataType, key->type);
    out[smcblock::kResult] = kSmcResultOk;
    return 0;
  }
  if (command == kSmcReadBytes) {
    std::optional<double> value;
    const auto key = keyOf(*hwmon_, code, pending_ && pending_->code == code ? nullptr : &value);
    if (key && pending_ && pending_->code == code) value = pending_->value;
    pending_.reset();
    if (!key || !value) {
      out[smcblock::kResult] = kSmcResultKeyNotFound;
      return 0;
    }
    if (key->type == kUi8) {
      out[smcblock::kBytes] = static_cast<std::uint8_t>(*value > 255 ? 255 : *value);
    } else {
      put(out, smcblock::kBytes, static_cast<float>(*value));
    }
    out[smcblock::kResult] = kSmcResultOk;
    return 0;
  }
  if (command == kSmcWriteBytes) {
    // Fan control through pwm is a separate matter; nothing is written here.
    out[smcblock::kResult] = kSmcResultNotWritable;
    return 0;
  }
  out[smcblock::kResult] = kSmcResultBadCommand;
  return 0;
}

}  // namespace pendra::platform::kernel
