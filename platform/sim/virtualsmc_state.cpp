// The cross-process state file: the SMC's mutable part kept in one file
// that every process naming it shares, each exchange under a lock file
// beside it. Every file is created 0600, never followed through a symbolic
// link, and refused unless it is a regular file.

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/interrupted.h"
#include "platform/sim/fields.h"
#include "platform/sim/smcvalue.h"
#include "platform/sim/virtualsmc.h"
#include "platform/sim/virtualsmc_detail.h"

namespace pendra::platform::sim {
namespace {

constexpr int kStateVersion = 1;
constexpr std::size_t kMaxStateBytes = 1 << 20;

// Opened without following a link and without waiting on a FIFO.
int openPrivate(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

std::string openFailure(int error) { return error == ELOOP ? "a symbolic link" : std::strerror(error); }

bool regularFile(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readAll(int fd) {
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = retryInterrupted([&] { return ::read(fd, chunk, sizeof chunk); });
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateBytes) return std::nullopt;
  }
}

// One queue per lock file for every machine of this process.
std::shared_ptr<FairLock> processLock(const std::string& lockPath) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<FairLock>> locks;
  std::lock_guard hold(guard);
  auto& slot = locks[lockPath];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<FairLock>();
    slot = lock;
  }
  return lock;
}

bool sameFile(int fd, const struct stat& st) {
  struct stat seen{};
  return fd >= 0 && ::fstat(fd, &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino;
}

}  // namespace

bool FairLock::lockUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock hold(mutex_);
  const std::uint64_t ticket = next_++;
  waiting_.push_back(ticket);
  if (!turn_.wait_until(hold, deadline, [&] { return !held_ && waiting_.front() == ticket; })) {
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
    turn_.notify_all();  // the next in line may be free to go now
    return false;
  }
  waiting_.pop_front();
  held_ = true;
  return true;
}

void FairLock::unlock() {
  std::lock_guard hold(mutex_);
  held_ = false;
  turn_.notify_all();
}

FileLockTaker::FileLockTaker(int fd) : fd_(fd) {}

FileLockTaker::~FileLockTaker() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLockTaker::lockUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock hold(mutex_);
  // Tried at once only while the thread is not blocked for it: the two share
  // one open file, whose lock either would get for both.
  if (state_ == State::idle) {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return false;
      break;
    }
  }
  if (!started_) {
    try {
      std::thread([self = shared_from_this()] { self->run(); }).detach();
    } catch (const std::system_error&) {
      return false;  // no thread to wait with: as if the wait ran out
    }
    started_ = true;
  }
  // A thread still blocked for an earlier caller that gave up takes it for this one.
  state_ = State::wanted;
  changed_.notify_all();
  if (changed_.wait_until(hold, deadline, [&] { return state_ == State::held; })) return true;
  state_ = State::abandoned;
  return false;
}

void FileLockTaker::unlock() {
  ::flock(fd_, LOCK_UN);
  std::lock_guard hold(mutex_);
  state_ = State::idle;
}

void FileLockTaker::stop() {
  std::lock_guard hold(mutex_);
  quit_ = true;
  changed_.notify_all();
}

void FileLockTaker::run() {
  std::unique_lock hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return quit_ || state_ == State::wanted; });
    if (quit_) return;
    hold.unlock();
    int taken = 0;
    while ((taken = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    hold.lock();
    if (taken != 0) {
      state_ = State::abandoned;  // the caller's wait runs out
      continue;
    }
    if (state_ == State::wanted && !quit_) {
      state_ = State::held;  // handed over: the caller lets it go
      changed_.notify_all();
    } else {
      ::flock(fd_, LOCK_UN);
      if (state_ != State::wanted) state_ = State::idle;
    }
  }
}

void VirtualSMC::unshare() {
  if (!shared_) return;
  shared_->taker->stop();
  ::close(shared_->lockFd);
  if (shared_->seenFd >= 0) ::close(shared_->seenFd);
  shared_.reset();
}

std::optional<std::string> VirtualSMC::shareState(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::string lockPath = path + ".lock";
  const int fd = openPrivate(lockPath, O_RDWR | O_CREAT);
  if (fd < 0) return "smc state file " + lockPath + ": " + openFailure(errno);
  // Anyone else able to open it could hold it and keep this SMC from
  // everyone: a private regular file of this user only.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    ::close(fd);
    return "smc state file " + lockPath + ": not a private regular file of this user (remove it)";
  }
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    ::close(fd);
    return "smc state file " + lockPath + ": " + std::strerror(errno);
  }
  shared_ = SMCStateFile{path, fd, -1, {}, false, processLock(lockPath), std::make_shared<FileLockTaker>(own)};
  std::optional<std::string> refused;
  if (!lockShared()) {
    refused = "smc state file " + lockPath + ": held by another process";
  } else {
    refused = loadShared();
    if (!refused) saveShared();  // creates the file on first use
    unlockShared();
  }
  if (refused) unshare();
  return refused;
}

bool VirtualSMC::lockShared() {
  if (!shared_) return true;
  SMCStateFile& file = *shared_;
  const auto after = [](double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  };
  // Machines of one process that share the file queue in arrival order, so
  // only another process is ever polled for below.
  if (!file.local->lockUntil(after(kStateLockPatience))) return false;
  // Holders among our own processes keep it for one exchange, microseconds;
  // one that keeps it longer is not ours to wait for without end. After one
  // wait for another process ran out, the next ones are short until the lock
  // is had again, so an operation of many exchanges fails in little more
  // than the time of one wait.
  if (file.taker->lockUntil(after(file.starved ? kStarvedPatience : kStateLockPatience))) {
    file.starved = false;
    return true;
  }
  file.local->unlock();
  file.starved = true;
  return false;
}

void VirtualSMC::unlockShared() {
  if (!shared_) return;
  shared_->taker->unlock();
  shared_->local->unlock();
}

// Everything another process may have changed: the writable keys with their
// locks' progress, and the fan speeds. The clock goes beside it.
nlohmann::json VirtualSMC::sharedContent() const {
  nlohmann::json keys = nlohmann::json::object();
  for (const auto& [code, e] : keys_) {
    if (!e.key.writable) continue;
    nlohmann::json k{{"type", smcCodeText(e.key.type)}, {"bytes", detail::hexText(e.key.bytes)}, {"refused", e.refused}};
    if (e.firstRefused) k["firstRefused"] = *e.firstRefused;
    keys[smcCodeText(code)] = std::move(k);
  }
  nlohmann::json fans = nlohmann::json::array();
  for (const auto& fan : fans_) fans.push_back(fan.rpm);
  nlohmann::json content = {{"keys", std::move(keys)}, {"fans", std::move(fans)}};
  if (thermal_) content["thermal"] = {{"celsius", celsius_}, {"epoch", epoch_}};
  return content;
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
  const auto thermal = state.find("thermal");
  if ((thermal != state.end()) != thermal_.has_value()) return other;
  double celsius = celsius_, epoch = epoch_;
  if (thermal != state.end()) {
    const auto c = thermal->is_object() ? thermal->find("celsius") : thermal->end();
    const auto e = thermal->is_object() ? thermal->find("epoch") : thermal->end();
    if (c == thermal->end() || e == thermal->end() || !c->is_number() || !e->is_number() ||
        !std::isfinite(c->get<double>()) || !std::isfinite(e->get<double>()) || std::fabs(c->get<double>()) > 1e6)
      return "damaged (the thermal model's temperature)";
    celsius = c->get<double>();
    epoch = e->get<double>();
  }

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
  celsius_ = celsius;
  epoch_ = epoch;
  return std::nullopt;
}

std::optional<std::string> VirtualSMC::loadShared() {
  SMCStateFile& file = *shared_;
  const std::string where = "smc state file " + file.path + ": ";
  struct stat st{};
  if (::lstat(file.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return where + std::strerror(errno);
    file.content.clear();  // gone: ours is written anew
    return std::nullopt;
  }
  // A link, a FIFO, a device or a folder is never read (or waited on).
  if (!S_ISREG(st.st_mode)) return where + "not a regular file";
  // Never changed in place, only replaced: the same inode is the same state.
  if (sameFile(file.seenFd, st)) return std::nullopt;
  const int fd = openPrivate(file.path, O_RDONLY);
  if (fd < 0) return where + openFailure(errno);
  if (!regularFile(fd)) {
    ::close(fd);
    return where + "not a regular file";
  }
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
  // version or the next, never part of one. The name is new each time and
  // made by exclusive creation (0600): nothing planted there is written through.
  std::string temp = file.path + ".XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;
  if (!writeAll(fd, state.dump() + "\n") || ::rename(temp.c_str(), file.path.c_str()) != 0) {
    ::unlink(temp.c_str());
    ::close(fd);
    return;
  }
  if (file.seenFd >= 0) ::close(file.seenFd);
  file.seenFd = fd;
  file.content = std::move(content);
}

}  // namespace pendra::platform::sim
