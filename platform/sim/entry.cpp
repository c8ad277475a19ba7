#include "platform/sim/entry.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/sim/virtualsmc.h"

namespace pendra::platform::sim {
namespace {

std::string text(const char* s) { return s != nullptr ? s : ""; }

// Whether the path names a regular file, found without waiting: a FIFO is
// opened non-blocking and never read.
std::optional<std::string> notRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // the loader says why it cannot be read
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (regular) return std::nullopt;
  return path + ": not a regular file";
}

}  // namespace

std::optional<std::string> attachSmcFiles(Platform& machine, const SMCFiles& files) {
  if (files.state.empty() && files.trace.empty()) return std::nullopt;
  auto* smc = dynamic_cast<VirtualSMC*>(machine.smc.get());
  if (smc == nullptr) return std::nullopt;  // a description without an SMC: nothing to keep
  if (!files.trace.empty()) {
    if (auto refused = smc->traceTo(files.trace)) return refused;
  }
  if (!files.state.empty()) {
    if (auto refused = smc->shareState(files.state)) return refused;
  }
  return std::nullopt;
}

LoadResult loadSimulated(const SimulatedFiles& files, std::shared_ptr<Clock> clock) {
  const std::string description = text(files.description);
  if (auto refused = notRegular(description)) return {std::nullopt, *refused};
  auto loaded = loadMachineFile(description, std::move(clock));
  if (!loaded.platform) return loaded;
  if (auto refused = attachSmcFiles(*loaded.platform, {text(files.smcState), text(files.smcTrace)}))
    return {std::nullopt, description + ": smc: " + *refused};
  return loaded;
}

}  // namespace pendra::platform::sim
