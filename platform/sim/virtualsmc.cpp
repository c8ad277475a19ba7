/*
 * Serves SMC requests from a map of keys, under one mutex. A request first pays its simulated
 * cost, then takes the mutex and the shared state's lock, takes in the shared state, moves the
 * fans up to now, acts on the key and saves before unlocking. value and bodyCelsius take the same
 * steps without the cost. A failure of the call itself is the return value, while a refusal that
 * concerns a key is a byte in the reply block.
 */
#include "platform/sim/virtualsmc.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/sim/smcvalue.h"
#include "platform/sim/virtualsmc_detail.h"

// The device: its connections, the exchange of one 80-byte block, and
// writes with their locks. The fans' physics, the trace and the shared state
// file live in files of their own beside this one.

namespace pendra::platform::sim {
namespace {

namespace block = smcblock;

std::uint32_t get32(const SMCBlock& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

void put32(SMCBlock& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, sizeof v); }

}  // namespace

VirtualSMC::VirtualSMC(std::shared_ptr<Clock> clock, VirtualSMCSetup setup)
    : clock_(std::move(clock)), services_(std::move(setup.services)), exchangeDelay_(setup.exchangeDelay) {
  for (auto& [name, key] : setup.keys) {
    // key.size keeps the full length while the bytes are cut or zero-padded to what a block
    // carries: a key of size 40 stores 32.
    key.bytes.resize(std::min<std::size_t>(key.size, block::kMaxBytes), 0);
    keys_[smcCode(name)] = Entry{std::move(key), 0, std::nullopt};
  }
  // The fans point into keys_, so it must be filled first; a std::map keeps its elements in place.
  // A key that the setup lacks leaves a null pointer.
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

void VirtualSMC::setThermal(ThermalSetup setup, const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  // The time up to now is settled under the old setup first, so that the new schedule starts
  // counting from here.
  advance(clock_->now());
  thermal_ = std::move(setup);
  celsius_ = thermal_->start;
  epoch_ = lastAdvance_;
  thermalKeys_.clear();
  for (const std::string& name : keys) {
    if (Entry* e = find(smcCode(name))) thermalKeys_.push_back(e);
  }
  advance(lastAdvance_);  // the keys read the start temperature at once
}

VirtualSMC::~VirtualSMC() {
  unshare();
  if (traceFd_ >= 0) ::close(traceFd_);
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
  if (!lockShared()) return std::nullopt;
  // loadShared returns the reason for a failure, so a value here means that the state could not be
  // taken in.
  if (shared_ && loadShared()) {
    unlockShared();
    return std::nullopt;
  }
  // Comes after the load, so that the elapsed time is added to the latest shared state, and before
  // the save that passes the result on.
  advanceFans(clock_->now());
  if (shared_) saveShared();
  unlockShared();
  const Entry* e = find(smcCode(key));
  if (e == nullptr) return std::nullopt;
  return e->key.bytes;
}

std::optional<double> VirtualSMC::bodyCelsius() {
  std::lock_guard lock(mutex_);
  if (!thermal_) return std::nullopt;
  if (!lockShared()) return std::nullopt;
  if (shared_ && loadShared()) {
    unlockShared();
    return std::nullopt;
  }
  advanceFans(clock_->now());
  if (shared_) saveShared();
  unlockShared();
  return celsius_;
}

int VirtualSMC::callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                                 SMCBlock& out) {
  // Called before the mutex is taken: payExchange locks it itself, and other callers must not wait
  // through the sleep.
  payExchange();
  std::lock_guard lock(mutex_);
  // A state file held by someone else for too long, or one that went bad
  // under us, answers like a failed kernel call.
  if (!lockShared()) return kSmcCallBadArgument;
  if (shared_ && loadShared()) {
    unlockShared();
    return kSmcCallBadArgument;
  }
  const int result = exchange(connection, selector, in, out);
  // Saved after reads and refused writes too, since the fans may have moved or a lock's progress
  // changed.
  if (shared_) saveShared();
  // A write is traced only once the shared state holds it: a process killed
  // in between must not leave a traced write that its successor never sees.
  if (result == 0 && in[block::kCommand] == kSmcWriteBytes && out[block::kResult] == kSmcResultOk) {
    const std::uint32_t code = get32(in, block::kKey);
    if (const Entry* e = find(code)) trace(code, *e);
  }
  unlockShared();
  return result;
}

void VirtualSMC::payExchange() {
  if (exchangeDelay_ <= 0) return;
  // Paid on a running account, so a sleep that overran is made up by the
  // next exchange's: back to back, n exchanges cost n delays.
  const auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(exchangeDelay_));
  std::chrono::steady_clock::time_point due;
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // An account more than 1 ms behind starts afresh, so idle time earns no free exchanges. With a
    // 2 ms delay, a sleep due at 2 that ends at 2.3 is followed by one due at 4, but a next call
    // at 10 is due at 12.
    if (paidUntil_ + std::chrono::milliseconds(1) < now) paidUntil_ = now;
    paidUntil_ += delay;
    due = paidUntil_;
  }
  std::this_thread::sleep_until(due);
}

int VirtualSMC::exchange(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in, SMCBlock& out) {
  // This fails the call itself and leaves out untouched; the key errors below return 0 and set the
  // result byte.
  if (!open_.contains(connection) || selector != kSmcSelector) return kSmcCallBadArgument;
  advanceFans(clock_->now());

  // in and out must be separate blocks, as clearing out would otherwise wipe the request that is
  // read next.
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
      out[block::kResult] = write(*e, get32(in, block::kDataSize), get32(in, block::kDataType), in.data() + block::kBytes);
      break;
    default:
      out[block::kResult] = kSmcResultBadCommand;
  }
  return 0;
}

std::uint8_t VirtualSMC::write(Entry& e, std::uint32_t size, std::uint32_t type,
                               const std::uint8_t* bytes) {
  if (!e.key.writable) return kSmcResultNotWritable;
  if (size != e.key.size) return kSmcResultSizeMismatch;
  if (type != e.key.type) return kSmcResultTypeMismatch;
  Bytes value(bytes, bytes + e.key.bytes.size());
  if ((e.key.refuses == SMCRefusal::zero && !detail::nonZero(value)) ||
      (e.key.refuses == SMCRefusal::nonZero && detail::nonZero(value)))
    return kSmcResultNotWritable;

  // A lock with 3 attempts and no delay refuses three non-zero writes and takes the fourth. If
  // `needs` names an absent key, it is never met. Once a write has taken, the counts stay, so
  // later non-zero writes take as long as `needs` is met.
  if (e.key.lock && detail::nonZero(value)) {
    const SMCLock& lock = *e.key.lock;
    const double now = clock_->now();
    const Entry* needed = lock.needs.empty() ? nullptr : find(smcCode(lock.needs));
    const bool needsMet = lock.needs.empty() || (needed != nullptr && detail::nonZero(needed->key.bytes));
    const bool attemptsMet = e.refused >= lock.attempts;
    // The delay runs from the first refusal, so with a delay above 0 the first non-zero write is
    // refused whatever `attempts` says. Refused at 10 with a delay of 5, a write can take from 15
    // on.
    const bool delayMet = lock.delay <= 0 || (e.firstRefused && now - *e.firstRefused >= lock.delay);
    if (!(needsMet && attemptsMet && delayMet)) {
      ++e.refused;
      if (!e.firstRefused) e.firstRefused = now;
      return kSmcResultNotWritable;
    }
  } else if (e.key.lock) {
    // A zero that passed the refusal test above starts the lock's count and delay over.
    e.refused = 0;
    e.firstRefused.reset();
  }
  e.key.bytes = std::move(value);
  return kSmcResultOk;
}

}  // namespace pendra::platform::sim
