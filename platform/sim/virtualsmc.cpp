#include "platform/sim/virtualsmc.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/sim/smcvalue.h"

namespace pendra::platform::sim {
namespace {

namespace block = smcblock;

std::uint32_t get32(const SMCBlock& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

void put32(SMCBlock& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, sizeof v); }

bool nonZero(const Bytes& b) {
  return std::any_of(b.begin(), b.end(), [](std::uint8_t c) { return c != 0; });
}

std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t c : b) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

}  // namespace

VirtualSMC::VirtualSMC(std::shared_ptr<Clock> clock, VirtualSMCSetup setup)
    : clock_(std::move(clock)), services_(std::move(setup.services)), tracePath_(std::move(setup.tracePath)) {
  for (auto& [name, key] : setup.keys) {
    key.bytes.resize(std::min<std::size_t>(key.size, block::kMaxBytes), 0);
    keys_[smcCode(name)] = Entry{std::move(key), 0, std::nullopt};
  }
  for (std::size_t i = 0; i < setup.fans.size(); ++i) {
    const std::string n = std::to_string(i);
    Fan fan;
    fan.model = setup.fans[i];
    fan.actual = find(smcCode("F" + n + "Ac"));
    fan.target = find(smcCode("F" + n + "Tg"));
    fan.mode = find(smcCode("F" + n + "md"));
    if (fan.mode == nullptr) fan.mode = find(smcCode("F" + n + "Md"));
    fan.minimum = find(smcCode("F" + n + "Mn"));
    fan.maximum = find(smcCode("F" + n + "Mx"));
    if (fan.actual != nullptr) fan.rpm = smcDecodeValue(fan.actual->key.type, fan.actual->key.bytes).value_or(0);
    fans_.push_back(fan);
  }
  lastAdvance_ = clock_->now();
}

VirtualSMC::Entry* VirtualSMC::find(std::uint32_t code) {
  const auto it = keys_.find(code);
  return it == keys_.end() ? nullptr : &it->second;
}

std::optional<std::uint32_t> VirtualSMC::openService(std::string_view className) {
  std::lock_guard lock(mutex_);
  if (std::find(services_.begin(), services_.end(), className) == services_.end()) return std::nullopt;
  const std::uint32_t conn = nextConnection_++;
  open_.insert(conn);
  return conn;
}

void VirtualSMC::close(std::uint32_t connection) {
  std::lock_guard lock(mutex_);
  open_.erase(connection);
}

std::size_t VirtualSMC::openConnections() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::optional<Bytes> VirtualSMC::value(std::string_view key) {
  std::lock_guard lock(mutex_);
  advanceFans(clock_->now());
  const Entry* e = find(smcCode(key));
  if (e == nullptr) return std::nullopt;
  return e->key.bytes;
}

void VirtualSMC::advanceFans(double now) {
  // A clock that steps back moves nothing.
  const double dt = std::max(0.0, now - lastAdvance_);
  lastAdvance_ = std::max(lastAdvance_, now);
  auto number = [](const Entry* e) -> std::optional<double> {
    return e == nullptr ? std::nullopt : smcDecodeValue(e->key.type, e->key.bytes);
  };
  for (auto& fan : fans_) {
    if (fan.actual == nullptr) continue;
    const bool manual = fan.mode != nullptr && nonZero(fan.mode->key.bytes);
    double goal = fan.model.autoRpm;
    if (manual) goal = number(fan.target).value_or(fan.rpm);
    if (const auto lo = number(fan.minimum)) goal = std::max(goal, *lo);
    if (const auto hi = number(fan.maximum)) goal = std::min(goal, *hi);
    const double step = fan.model.rampRpmPerSec * dt;
    fan.rpm = goal > fan.rpm ? std::min(goal, fan.rpm + step) : std::max(goal, fan.rpm - step);
    if (auto bytes = smcEncodeValue(fan.actual->key.type, fan.rpm)) fan.actual->key.bytes = std::move(*bytes);
  }
}

int VirtualSMC::callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                                 SMCBlock& out) {
  std::lock_guard lock(mutex_);
  if (!open_.contains(connection) || selector != kSmcSelector) return kSmcCallBadArgument;
  advanceFans(clock_->now());

  out.fill(0);
  const std::uint32_t code = get32(in, block::kKey);
  Entry* e = find(code);
  // A key with size 0 is not there, whatever the store holds for it.
  if (e == nullptr || e->key.size == 0) {
    out[block::kResult] = kSmcResultKeyNotFound;
    return 0;
  }
  switch (in[block::kCommand]) {
    case kSmcReadKeyInfo:
      put32(out, block::kDataSize, e->key.size);
      put32(out, block::kDataType, e->key.type);
      break;
    case kSmcReadBytes:
      if (get32(in, block::kDataSize) != e->key.size) {
        out[block::kResult] = kSmcResultSizeMismatch;
        break;
      }
      std::copy(e->key.bytes.begin(), e->key.bytes.end(), out.begin() + block::kBytes);
      break;
    case kSmcWriteBytes:
      out[block::kResult] = write(code, *e, get32(in, block::kDataSize), get32(in, block::kDataType), in.data() + block::kBytes);
      break;
    default:
      out[block::kResult] = kSmcResultBadCommand;
  }
  return 0;
}

std::uint8_t VirtualSMC::write(std::uint32_t code, Entry& e, std::uint32_t size, std::uint32_t type,
                               const std::uint8_t* bytes) {
  if (!e.key.writable) return kSmcResultNotWritable;
  if (size != e.key.size) return kSmcResultSizeMismatch;
  if (type != e.key.type) return kSmcResultTypeMismatch;
  Bytes value(bytes, bytes + e.key.bytes.size());

  if (e.key.lock && nonZero(value)) {
    const SMCLock& lock = *e.key.lock;
    const double now = clock_->now();
    const Entry* needed = lock.needs.empty() ? nullptr : find(smcCode(lock.needs));
    const bool needsMet = lock.needs.empty() || (needed != nullptr && nonZero(needed->key.bytes));
    const bool attemptsMet = e.refused >= lock.attempts;
    const bool delayMet = lock.delay <= 0 || (e.firstRefused && now - *e.firstRefused >= lock.delay);
    if (!(needsMet && attemptsMet && delayMet)) {
      ++e.refused;
      if (!e.firstRefused) e.firstRefused = now;
      return kSmcResultNotWritable;
    }
  } else if (e.key.lock) {
    e.refused = 0;
    e.firstRefused.reset();
  }
  e.key.bytes = std::move(value);
  trace(code, e);
  return kSmcResultOk;
}

void VirtualSMC::trace(std::uint32_t code, const Entry& e) const {
  if (tracePath_.empty()) return;
  nlohmann::ordered_json line;
  line["key"] = smcCodeText(code);
  line["type"] = smcCodeText(e.key.type);
  line["bytes"] = hex(e.key.bytes);
  // Opened per line, so a process that is killed loses no line it wrote.
  std::ofstream out(tracePath_, std::ios::app);
  out << line.dump() << '\n';
}

}  // namespace pendra::platform::sim
