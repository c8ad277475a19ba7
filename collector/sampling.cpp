#include "collector/sampling.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "collector/snapshot.h"
#include "platform/hoststats.h"
#include "platform/interfaces.h"
#include "platform/interrupted.h"
#include "platform/registry.h"
#include "platform/sysctl.h"
#include "platform/text.h"

namespace pendra::collector {

namespace {

// One reading's answers of the host statistics, the interface list, the
// named values and the registry, asked for by the snapshot and again by the
// totals beside it: the kernel prints /proc/meminfo and the others once a
// reading, not twice. The
// processor counters pass through, as their source shares its own reading.
class OneReadingHostStats final : public platform::HostStats {
 public:
  explicit OneReadingHostStats(platform::HostStats& inner) : inner_(inner) {}
  std::optional<std::vector<platform::CoreTicks>> processorTicks() override { return inner_.processorTicks(); }
  std::optional<std::vector<platform::ProcessorTimes>> processorTimes() override { return inner_.processorTimes(); }
  std::optional<platform::VmStatistics> vmStatistics() override {
    if (!vm_) vm_ = inner_.vmStatistics();
    return *vm_;
  }
  std::optional<std::uint64_t> kernelPageSize() override {
    if (!pageSize_) pageSize_ = inner_.kernelPageSize();
    return *pageSize_;
  }
  std::optional<std::array<double, 3>> loadAverage() override {
    if (!load_) load_ = inner_.loadAverage();
    return *load_;
  }

 private:
  platform::HostStats& inner_;
  std::optional<std::optional<platform::VmStatistics>> vm_;
  std::optional<std::optional<std::uint64_t>> pageSize_;
  std::optional<std::optional<std::array<double, 3>>> load_;
};

class OneReadingInterfaces final : public platform::Interfaces {
 public:
  explicit OneReadingInterfaces(platform::Interfaces& inner) : inner_(inner) {}
  std::optional<std::vector<platform::InterfaceEntry>> list() override {
    if (!list_) list_ = inner_.list();
    return *list_;
  }

 private:
  platform::Interfaces& inner_;
  std::optional<std::optional<std::vector<platform::InterfaceEntry>>> list_;
};

class OneReadingSysctl final : public platform::Sysctl {
 public:
  explicit OneReadingSysctl(platform::Sysctl& inner) : inner_(inner) {}
  std::optional<platform::Bytes> read(std::string_view name) override {
    for (const auto& [n, bytes] : read_)
      if (n == name) return bytes;
    return read_.emplace_back(std::string(name), inner_.read(name)).second;
  }

 private:
  platform::Sysctl& inner_;
  std::vector<std::pair<std::string, std::optional<platform::Bytes>>> read_;
};

class OneReadingRegistry final : public platform::Registry {
 public:
  explicit OneReadingRegistry(platform::Registry& inner) : inner_(inner) {}
  std::optional<std::vector<platform::EntryId>> matchingServices(std::string_view className) override {
    for (const auto& [n, entries] : matching_)
      if (n == className) return entries;
    return matching_.emplace_back(std::string(className), inner_.matchingServices(className)).second;
  }
  std::optional<platform::Dict> properties(platform::EntryId entry) override {
    for (const auto& [e, props] : properties_)
      if (e == entry) return props;
    return properties_.emplace_back(entry, inner_.properties(entry)).second;
  }
  std::optional<platform::Value> property(platform::EntryId entry, std::string_view key) override {
    return inner_.property(entry, key);
  }
  std::optional<std::vector<platform::EntryId>> children(platform::EntryId entry, std::string_view plane) override {
    return inner_.children(entry, plane);
  }

 private:
  platform::Registry& inner_;
  std::vector<std::pair<std::string, std::optional<std::vector<platform::EntryId>>>> matching_;
  std::vector<std::pair<platform::EntryId, std::optional<platform::Dict>>> properties_;
};

// A pointer that owns nothing, for a source that outlives its use.
template <typename T>
std::shared_ptr<T> borrowed(T& t) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), &t);
}

}  // namespace

Reading Sampling::take(platform::Platform& p, bool withTotals) {
  if (!withTotals) return Reading{snapshot(p, state_), {}};
  OneReadingHostStats hostStats(*p.hostStats);
  OneReadingInterfaces interfaces(*p.interfaces);
  OneReadingSysctl sysctl(*p.sysctl);
  OneReadingRegistry registry(*p.registry);
  platform::Platform once = p;
  once.hostStats = borrowed<platform::HostStats>(hostStats);
  once.interfaces = borrowed<platform::Interfaces>(interfaces);
  once.sysctl = borrowed<platform::Sysctl>(sysctl);
  once.registry = borrowed<platform::Registry>(registry);
  Reading r{snapshot(once, state_), {}};
  r.totals = totalsSample(once, processEnergy_, &energy_);
  return r;
}

std::optional<std::string_view> ReadingEncoder::encode(const Reading& r, Format f) {
  if (f != Format::Json) return metrics_.encode(r.snapshot, r.totals, f);
  const auto text = json_.encode(r.snapshot);
  if (!text || !platform::isValidUtf8(*text)) return std::nullopt;
  line_.assign(*text);
  line_ += '\n';
  return line_;
}

namespace {

// The folder and file name of `path`; the folder ends in a slash.
std::pair<std::string, std::string> split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"./", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// A leading dot and a random ending: never a name the textfile collector
// reads (*.prom), never one that exists already.
std::string temporaryPrefix(const std::string& base) { return "." + base + "."; }
constexpr std::size_t kRandomPart = 6;  // mkstemp's XXXXXX

// The temporary file being written, for a signal handler to remove: a
// fixed buffer, since a handler may not allocate. Empty while none is.
char pending[4096];
std::atomic<bool> pendingSet{false};

void removePending(int sig) {
  // The interrupted code may read errno after the handler returns.
  const int saved = errno;
  if (pendingSet.load()) ::unlink(pending);
  // End the process as the signal would have without this handler: the
  // signal is blocked here, so it ends the process once the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

class Pending {
 public:
  explicit Pending(const std::string& path) {
    if (path.size() < sizeof pending) {
      std::memcpy(pending, path.c_str(), path.size() + 1);
      pendingSet.store(true);
    }
  }
  ~Pending() { pendingSet.store(false); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
};

}  // namespace

void removeOnSignals(const std::string& path) {
  const auto [folder, base] = split(path);
  const std::string prefix = temporaryPrefix(base);
  if (DIR* dir = ::opendir(folder.c_str()); dir != nullptr) {
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name(e->d_name);
      if (name.size() != prefix.size() + kRandomPart || !name.starts_with(prefix)) continue;
      // Only plain files are ours; unlink never follows a link either way.
      struct stat st {};
      const std::string full = folder + std::string(name);
      if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) stale.push_back(full);
    }
    ::closedir(dir);
    for (const std::string& s : stale) ::unlink(s.c_str());
  }
  struct sigaction action {};
  action.sa_handler = removePending;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&action.sa_mask, sig);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

std::optional<std::string> replaceFile(const std::string& path, std::string_view text, std::string_view flag,
                                       unsigned mode) {
  const std::string named = std::string(flag) + " " + path + ": ";
  const auto [folder, base] = split(path);
  if (base.empty()) return named + "names a folder, not a file";
  const std::string name = folder + temporaryPrefix(base) + std::string(kRandomPart, 'X');
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // The signals that remove the temporary file wait until its name is
  // known, so that none is left between its making and its naming.
  sigset_t handled, previous;
  sigemptyset(&handled);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaddset(&handled, sig);
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  const int fd = ::mkstemp(buf.data());
  const int made = errno;
  const std::string temporary(buf.data());
  std::optional<Pending> pendingFile;
  if (fd >= 0) pendingFile.emplace(temporary);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) return named + std::strerror(made);
  const auto fail = [&](int error, bool open) {
    if (open) ::close(fd);
    ::unlink(temporary.c_str());
    return named + std::strerror(error);
  };
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno, true);
  if (!platform::writeAll(fd, text)) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno, false);
  return std::nullopt;
}

}  // namespace pendra::collector
