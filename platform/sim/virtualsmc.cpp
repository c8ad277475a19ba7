#include "platform/sim/virtualsmc.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/sim/fields.h"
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

constexpr int kStateVersion = 1;
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Held across one exchange, so that no other process reads or writes the
// state between our reading it and writing it back.
class StateLock {
 public:
  explicit StateLock(const std::optional<SMCStateFile>& shared) : fd_(shared ? shared->lockFd : -1) {
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~StateLock() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;

 private:
  int fd_;
};

std::optional<std::string> readAll(int fd) {
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateBytes) return std::nullopt;
  }
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool sameFile(int fd, const struct stat& st) {
  struct stat seen{};
  return fd >= 0 && ::fstat(fd, &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino;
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
  const StateLock shared(shared_);
  if (shared_ && loadShared()) return std::nullopt;
  advanceFans(clock_->now());
  if (shared_) saveShared();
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
  const StateLock shared(shared_);
  // A state file that went bad under us answers like a failed kernel call.
  if (shared_ && loadShared()) return kSmcCallBadArgument;
  const int result = exchange(connection, selector, in, out);
  if (shared_) saveShared();
  return result;
}

int VirtualSMC::exchange(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in, SMCBlock& out) {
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

VirtualSMC::~VirtualSMC() { unshare(); }

void VirtualSMC::unshare() {
  if (!shared_) return;
  ::close(shared_->lockFd);
  if (shared_->seenFd >= 0) ::close(shared_->seenFd);
  shared_.reset();
}

std::optional<std::string> VirtualSMC::shareState(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string lockPath = path + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "smc state file " + lockPath + ": " + std::strerror(errno);
  shared_ = SMCStateFile{path, fd, -1, {}};
  std::optional<std::string> refused;
  {
    const StateLock held(shared_);
    refused = loadShared();
    if (!refused) saveShared();  // creates the file on first use
  }
  if (refused) unshare();
  return refused;
}

// Everything another process may have changed: the writable keys with their
// locks' progress, and the fan speeds. The clock goes beside it.
nlohmann::json VirtualSMC::sharedContent() const {
  nlohmann::json keys = nlohmann::json::object();
  for (const auto& [code, e] : keys_) {
    if (!e.key.writable) continue;
    nlohmann::json k{{"type", smcCodeText(e.key.type)}, {"bytes", hex(e.key.bytes)}, {"refused", e.refused}};
    if (e.firstRefused) k["firstRefused"] = *e.firstRefused;
    keys[smcCodeText(code)] = std::move(k);
  }
  nlohmann::json fans = nlohmann::json::array();
  for (const auto& fan : fans_) fans.push_back(fan.rpm);
  return {{"keys", std::move(keys)}, {"fans", std::move(fans)}};
}

std::optional<std::string> VirtualSMC::applyShared(const nlohmann::json& state) {
  const auto version = state.is_object() ? state.find("pendraSmcState") : state.end();
  if (!state.is_object() || version == state.end() || *version != kStateVersion) return "not an SMC state file";
  const auto clock = state.find("clock"), keys = state.find("keys"), fans = state.find("fans");
  if (clock == state.end() || !clock->is_number() || keys == state.end() || !keys->is_object() ||
      fans == state.end() || !fans->is_array())
    return "damaged (expected \"clock\", \"keys\" and \"fans\")";

  // All checked before anything is taken, so a refused file changes nothing.
  const std::string other = "written for another machine description";
  if (fans->size() != fans_.size()) return other;
  for (const auto& rpm : *fans)
    if (!rpm.is_number() || !std::isfinite(rpm.get<double>())) return "damaged (a fan speed is not a number)";
  struct Taken {
    Entry* entry;
    Bytes bytes;
    int refused;
    std::optional<double> firstRefused;
  };
  std::vector<Taken> taken;
  std::size_t writable = 0;
  for (auto& [code, e] : keys_) {
    if (!e.key.writable) continue;
    ++writable;
    const auto k = keys->find(smcCodeText(code));
    if (k == keys->end() || !k->is_object()) return other;
    const auto type = k->find("type"), bytes = k->find("bytes"), refused = k->find("refused");
    const auto first = k->find("firstRefused");
    if (type == k->end() || *type != smcCodeText(e.key.type)) return other;
    const auto value = bytes != k->end() && bytes->is_string() ? parseHex(bytes->get<std::string>()) : std::nullopt;
    if (!value || value->size() != e.key.bytes.size()) return other;
    if (refused == k->end() || !refused->is_number_unsigned() || refused->get<std::uint64_t>() > 1000000 ||
        (first != k->end() && !first->is_number()))
      return "damaged (a key's lock progress)";
    taken.push_back({&e, std::move(*value), refused->get<int>(),
                     first != k->end() ? std::optional<double>(first->get<double>()) : std::nullopt});
  }
  if (keys->size() != writable) return other;

  for (auto& t : taken) {
    t.entry->key.bytes = std::move(t.bytes);
    t.entry->refused = t.refused;
    t.entry->firstRefused = t.firstRefused;
  }
  for (std::size_t i = 0; i < fans_.size(); ++i) {
    Fan& fan = fans_[i];
    fan.rpm = (*fans)[i].get<double>();
    if (fan.actual != nullptr)
      if (auto bytes = smcEncodeValue(fan.actual->key.type, fan.rpm)) fan.actual->key.bytes = std::move(*bytes);
  }
  lastAdvance_ = clock->get<double>();
  return std::nullopt;
}

std::optional<std::string> VirtualSMC::loadShared() {
  SMCStateFile& file = *shared_;
  const std::string where = "smc state file " + file.path + ": ";
  struct stat st{};
  if (::stat(file.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return where + std::strerror(errno);
    file.content.clear();  // gone: ours is written anew
    return std::nullopt;
  }
  // Never changed in place, only replaced: the same inode is the same state.
  if (sameFile(file.seenFd, st)) return std::nullopt;
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return where + std::strerror(errno);
  const auto text = readAll(fd);
  const auto state = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
  std::optional<std::string> refused;
  if (!text) refused = "unreadable or larger than 1 MiB";
  else if (state.is_discarded()) refused = "damaged or not an SMC state file (not JSON)";
  else refused = applyShared(state);
  if (refused) {
    ::close(fd);
    return where + *refused;
  }
  if (file.seenFd >= 0) ::close(file.seenFd);
  file.seenFd = fd;
  file.content = sharedContent().dump();
  return std::nullopt;
}

void VirtualSMC::saveShared() {
  SMCStateFile& file = *shared_;
  nlohmann::json state = sharedContent();
  std::string content = state.dump();
  // Only the clock moved: nothing another process would read differently.
  if (content == file.content) return;
  state["pendraSmcState"] = kStateVersion;
  state["clock"] = lastAdvance_;
  // Written whole beside it and renamed over it, so a reader sees one
  // version or the next, never part of one.
  const std::string temp = file.path + ".tmp";
  const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (!writeAll(fd, state.dump() + "\n") || ::rename(temp.c_str(), file.path.c_str()) != 0) {
    ::close(fd);
    return;
  }
  if (file.seenFd >= 0) ::close(file.seenFd);
  file.seenFd = fd;
  file.content = std::move(content);
}

}  // namespace pendra::platform::sim
