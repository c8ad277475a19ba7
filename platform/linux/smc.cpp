// hwmon fans answered as the SMC's fan keys over the user-client blocks,
// their controls behind the mode and target keys.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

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

// The value of a write: one byte for "ui8 ", the machine's float for "flt ".
double writtenValue(const SMCBlock& in, std::uint32_t type) {
  if (type == kUi8) return in[smcblock::kBytes];
  float f = 0;
  std::memcpy(&f, in.data() + smcblock::kBytes, sizeof f);
  return f;
}

}  // namespace

// The key's type and, when `value` is asked for, its value now. Absent for
// a key this SMC does not have.
std::optional<LinuxSMC::Key> LinuxSMC::keyOf(std::uint32_t code, std::optional<double>* value) {
  Hwmon& h = *hwmon_;
  if (code == smcCode(smckey::kFanCount)) {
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
  const bool controlled = fan.control.form != FanControlForm::None;
  if (suffix == smckey::kMode && controlled) {
    if (value) *value = held(index) ? 1 : 0;
    return Key{kUi8, 1};
  }
  if (suffix == smckey::kTarget && controlled) {
    if (value) {
      const auto t = targets_.find(index);
      *value = t == targets_.end() ? 0.0 : t->second;
    }
    return Key{kFlt, 4};
  }
  linuxfs::KernelFile* file = nullptr;
  if (suffix == smckey::kActual) file = &fan.input;
  else if (suffix == smckey::kMinimum && fan.minimum) file = &*fan.minimum;
  else if (suffix == smckey::kMaximum && fan.maximum) file = &*fan.maximum;
  if (file == nullptr) return std::nullopt;
  if (value) *value = readNumber(*file);
  return Key{kFlt, 4};
}

const SavedMode* LinuxSMC::savedFor(std::size_t fan) {
  if (!loaded_) {
    // Read once: from here on this process keeps the file up to date.
    modes_ = saved_.load();
    loaded_ = true;
    // An original whose chip is gone, or is another chip now, is not
    // written anywhere: kept, and said once.
    for (const SavedMode& m : modes_ ? *modes_ : std::vector<SavedMode>{}) {
      const bool found = std::any_of(hwmon_->fans.begin(), hwmon_->fans.end(), [&](const HwmonFan& f) {
        return f.control.form != FanControlForm::None && sameFan(m, f.control.mode, f.owner);
      });
      if (!found)
        std::fprintf(stderr, "pendra-fan-helper: the saved original of %s (%s %s) has no fan now: left alone\n",
                     m.mode.c_str(), m.chip.name.c_str(), m.chip.path.c_str());
    }
  }
  if (!modes_ || fan >= hwmon_->fans.size()) return nullptr;
  const HwmonFan& f = hwmon_->fans[fan];
  for (const SavedMode& m : *modes_)
    if (sameFan(m, f.control.mode, f.owner)) return &m;
  return nullptr;
}

bool LinuxSMC::held(std::size_t fan) {
  return fan < hwmon_->fans.size() && hwmon_->fans[fan].control.form != FanControlForm::None &&
         savedFor(fan) != nullptr;
}

bool LinuxSMC::watchdogHeld() {
  for (std::size_t i = 0; i < hwmon_->fans.size(); ++i)
    if (hwmon_->fans[i].control.watchdog && held(i)) return true;
  return false;
}

bool LinuxSMC::take(std::size_t fan) {
  if (fan >= hwmon_->fans.size()) return false;
  const FanControl& c = hwmon_->fans[fan].control;
  const FanControlRow* row = fanControlRow(c.form);
  if (row == nullptr) return false;
  if (held(fan)) return true;
  unsafe_ = false;
  if (!modes_) {
    unsafe_ = true;  // what is saved cannot be read: never written over
    return false;
  }
  SavedMode m{c.mode, 0, std::nullopt, hwmon_->fans[fan].owner};
  if (row->savesOriginal) {
    const auto original = readControlNumber(c.mode);
    if (!original) return false;
    m.original = *original;
    if (!c.level.empty()) m.level = readControlNumber(c.level);
  }
  // Saved before the first write, so that no way of ending loses it.
  modes_->push_back(m);
  if (!saved_.store(*modes_)) {
    modes_->pop_back();
    unsafe_ = true;
    return false;
  }
  if (!row->take(c)) {
    modes_->pop_back();
    saved_.store(*modes_);
    return false;
  }
  if (c.watchdog) writeControl(settings_.watchdogPath, "watchdog " + std::to_string(kWatchdogSeconds) + "\n");
  return true;
}

bool LinuxSMC::handBack(std::size_t fan) {
  const SavedMode* m = savedFor(fan);
  if (m == nullptr) return true;
  const FanControl& c = hwmon_->fans[fan].control;
  const FanControlRow* row = fanControlRow(c.form);
  // Kept where the kernel refused: the next hand-back tries again.
  if (row == nullptr || !row->handBack(c, *m)) return false;
  modes_->erase(modes_->begin() + (m - modes_->data()));
  targets_.erase(fan);
  saved_.store(*modes_);
  if (c.watchdog && !watchdogHeld()) writeControl(settings_.watchdogPath, "watchdog 0\n");
  return true;
}

bool LinuxSMC::steer(std::size_t fan, double rpm) {
  if (!held(fan) || !std::isfinite(rpm)) return false;
  HwmonFan& f = hwmon_->fans[fan];
  const FanControl& c = f.control;
  const FanControlRow* row = fanControlRow(c.form);
  rpm = std::clamp(rpm, 0.0, 1e6);
  targets_[fan] = rpm;
  // A driver may have put the fan back on its own (drivers reset modes on
  // resume): each target takes it again.
  if (!row->taken(c) && !row->take(c)) return false;
  const bool ok = row->steer(c, rpm, readNumber(f.input));
  if (c.watchdog) writeControl(settings_.watchdogPath, "watchdog " + std::to_string(kWatchdogSeconds) + "\n");
  return ok;
}

std::optional<std::uint32_t> LinuxSMC::openService(std::string_view className) {
  if (className != kSmcServiceClasses[0] || hwmon_->fans.empty()) return std::nullopt;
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
    const auto key = keyOf(code, &value);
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
    const auto key = keyOf(code, pending_ && pending_->code == code ? nullptr : &value);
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
    pending_.reset();
    const std::string name = smcCodeText(code);
    const auto key = keyOf(code, nullptr);
    const std::string_view suffix = std::string_view(name).substr(2);
    bool done = false;
    if (key && (suffix == smckey::kMode || suffix == smckey::kTarget)) {
      const auto fan = static_cast<std::size_t>(name[1] - '0');
      const double v = writtenValue(in, key->type);
      if (suffix == smckey::kMode) done = v >= 0.5 ? take(fan) : handBack(fan);
      else done = steer(fan, v);
    }
    const bool unsafe = !done && suffix == smckey::kMode && unsafe_;
    unsafe_ = false;
    out[smcblock::kResult] = !key     ? kSmcResultKeyNotFound
                             : done   ? kSmcResultOk
                             : unsafe ? kSmcResultStateUnsafe
                                      : kSmcResultNotWritable;
    return 0;
  }
  out[smcblock::kResult] = kSmcResultBadCommand;
  return 0;
}

}  // namespace pendra::platform::kernel
