#include "collector/sampling.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "collector/snapshot.h"
#include "platform/interrupted.h"
#include "platform/text.h"

namespace pendra::collector {

Reading Sampling::take(platform::Platform& p, bool withTotals) {
  Reading r{snapshot(p, state_), {}};
  if (withTotals) r.totals = totalsSample(p, processEnergy_, &energy_);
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
  // errno as the interrupted code left it: the raised signal ends the
  // process only once this handler returns.
  const int saved = errno;
  if (pendingSet.load()) ::unlink(pending);
  errno = saved;
  // End the process as the signal would have without this handler.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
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
