#pragma once
// An SMC that lives in the process: it answers the same 80-byte blocks as the
// kernel's user client (requests 9, 5 and 6 through selector 2) from a key
// store, and moves fan speeds toward their targets as time passes.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock.h"
#include "platform/sim/thermal.h"
#include "platform/smc.h"
#include "platform/value.h"

namespace pendra::platform::sim {

// A write of a non-zero value takes only once every condition holds; until
// then it is refused (the call itself succeeds). Writing zero always takes
// and locks the key again.
struct SMCLock {
  std::string needs;  // a key that must hold a non-zero value; empty: none
  int attempts = 0;   // refused non-zero writes before one takes
  double delay = 0;   // seconds from the first refused non-zero write
};

// Which written values the SMC refuses outright on a writable key (the call
// succeeds, the result byte says "not writable", the value stays): a mode
// key that never hands back, or one that never takes.
enum class SMCRefusal { none, zero, nonZero };

struct SMCKey {
  std::uint32_t type = 0;
  std::uint32_t size = 0;  // the key's own size; 0 makes the key unknown to request 9
  Bytes bytes;             // min(size, 32) bytes: all that a block carries
  bool writable = false;
  SMCRefusal refuses = SMCRefusal::none;
  std::optional<SMCLock> lock;
};

// Fan n is the keys "F" n "Ac" (moved here), "F" n "Tg", "F" n "md" or
// "F" n "Md", "F" n "Mn", "F" n "Mx". In manual mode (the mode key holds a
// non-zero value) the speed goes toward the target, otherwise toward autoRpm,
// always kept within the fan's range.
struct SMCFan {
  double autoRpm = 0;
  double rampRpmPerSec = 600;
  // False: the firmware keeps the fan on its own speed even while the mode
  // key reads manual, as a Mac whose firmware locks its fans does.
  bool followsTarget = true;
};

struct VirtualSMCSetup {
  std::vector<std::string> services{"AppleSMC"};  // service classes that open
  std::map<std::string, SMCKey> keys;             // by their four-character name
  std::vector<SMCFan> fans;                       // by index
  // What one exchange costs, in seconds: the read cost of a real machine's
  // SMC, for measuring what a client pays for it. 0: none.
  double exchangeDelay = 0;
};

// Where the SMC's mutable part lives when several processes share one
// simulated machine: the file, a lock file beside it ("<path>.lock") and the
// descriptors held open.
struct SMCStateFile {
  std::string path;
  int lockFd = -1;
  int seenFd = -1;      // the version last read or written; held so its inode stays unique
  std::string content;  // that version's keys and fans, without the clock
  bool starved = false;  // the last wait for the lock ran out: the next one is short
  std::shared_ptr<class FairLock> local;         // the same lock among this process's machines
  std::shared_ptr<class FileLockTaker> taker;    // the lock file's lock, waited for in turn
};

// The exclusive lock of a lock file, waited for with a deadline: a try
// first; when another holds it, a thread of its own blocks for it (so the
// system hands it over in turn, as it would to a blocked caller) and gives
// it to the caller if the caller is still waiting.
class FileLockTaker : public std::enable_shared_from_this<FileLockTaker> {
 public:
  explicit FileLockTaker(int fd);  // a descriptor of its own for the lock file
  ~FileLockTaker();
  FileLockTaker(const FileLockTaker&) = delete;
  FileLockTaker& operator=(const FileLockTaker&) = delete;

  bool lockUntil(std::chrono::steady_clock::time_point deadline);
  void unlock();
  // Ends the thread once it no longer waits on another holder.
  void stop();

 private:
  void run();

  enum class State { idle, wanted, held, abandoned };
  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::idle;
  bool started_ = false;
  bool quit_ = false;
};

// A lock whose waiters take it in arrival order, each waiting until its own
// deadline at most: no waiter is overtaken by one that keeps taking it again.
class FairLock {
 public:
  bool lockUntil(std::chrono::steady_clock::time_point deadline);
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ = 0;
  bool held_ = false;
};

// How long one exchange waits for the state file's lock before it fails as
// an SMC that cannot be reached would; and, once such a wait ran out, how
// long each later one waits until the lock is had again.
inline constexpr double kStateLockPatience = 0.5;
inline constexpr double kStarvedPatience = 0.005;

class VirtualSMC final : public SMCTransport {
 public:
  VirtualSMC(std::shared_ptr<Clock> clock, VirtualSMCSetup setup);
  ~VirtualSMC() override;
  VirtualSMC(const VirtualSMC&) = delete;
  VirtualSMC& operator=(const VirtualSMC&) = delete;

  std::optional<std::uint32_t> openService(std::string_view className) override;
  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                       SMCBlock& out) override;
  void close(std::uint32_t connection) override;

  // Keeps the written keys, their locks' progress and the fan speeds in the
  // file at `path` instead of in this process, so that every process naming
  // the same file (on the same machine description) sees one SMC. The file
  // is created on first use. The reason, in one line, when it cannot be used:
  // damaged, not a state file, or one written for another machine.
  std::optional<std::string> shareState(const std::string& path);

  // Appends one JSON line per write that takes to the file at `path`,
  // created 0600 if missing. The reason, in one line, when it cannot be
  // used: a symbolic link, not a regular file, or not writable.
  std::optional<std::string> traceTo(const std::string& path);

  // For tests: connections not yet closed, and a key's stored value now.
  std::size_t openConnections() const;
  std::optional<Bytes> value(std::string_view key);

  // The machine's heat, moved with the fans from now on; `keys` (temperature
  // keys of the store) read the body's temperature. Before any sharing.
  void setThermal(ThermalSetup setup, const std::vector<std::string>& keys);

  // The thermal model's temperature now, the fans' effect up to now
  // included; absent without a model, or when the shared state cannot be had.
  std::optional<double> bodyCelsius();

 private:
  struct Entry {
    SMCKey key;
    int refused = 0;
    std::optional<double> firstRefused;
  };
  struct Fan {
    SMCFan model;
    double rpm = 0;
    Entry* actual = nullptr;
    Entry* target = nullptr;
    Entry* mode = nullptr;
    Entry* minimum = nullptr;
    Entry* maximum = nullptr;
  };

  Entry* find(std::uint32_t code);
  void payExchange();
  int exchange(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in, SMCBlock& out);
  void advanceFans(double now);
  // The fans' ramps over dt seconds; true while one is still short of its goal.
  bool stepFans(double dt);
  // Fans and heat from lastAdvance_ to now, advanced together.
  void advance(double now);
  std::uint8_t write(Entry& e, std::uint32_t size, std::uint32_t type, const std::uint8_t* bytes);
  void trace(std::uint32_t code, const Entry& e) const;
  // Takes the state file's lock for one exchange; false when it stays held
  // by someone else past kStateLockPatience.
  bool lockShared();
  void unlockShared();
  // Under the state file's lock: take in another process's changes; write ours.
  std::optional<std::string> loadShared();
  void saveShared();
  nlohmann::json sharedContent() const;
  std::optional<std::string> applyShared(const nlohmann::json& state);
  // Closes the state file's descriptors; the state lives in this process again.
  void unshare();

  mutable std::mutex mutex_;
  std::shared_ptr<Clock> clock_;
  std::vector<std::string> services_;
  std::map<std::uint32_t, Entry> keys_;
  std::vector<Fan> fans_;
  int traceFd_ = -1;
  double exchangeDelay_ = 0;
  std::chrono::steady_clock::time_point paidUntil_{};
  double lastAdvance_ = 0;
  std::optional<ThermalSetup> thermal_;
  std::vector<Entry*> thermalKeys_;
  double celsius_ = 0;  // the body's temperature at lastAdvance_
  double epoch_ = 0;    // when the heat schedule began: the load, or the shared state's first writer's
  std::set<std::uint32_t> open_;
  std::uint32_t nextConnection_ = 0x1003;
  std::optional<SMCStateFile> shared_;
};

}  // namespace pendra::platform::sim
