// The write trace: one JSON line per write that takes, appended to a file
// that the machine's user names. Opened once, safely, and written a whole
// line per call, so a process that is killed loses no line it wrote.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/sim/smcvalue.h"
#include "platform/sim/virtualsmc.h"
#include "platform/sim/virtualsmc_detail.h"

namespace pendra::platform::sim {

std::optional<std::string> VirtualSMC::traceTo(const std::string& path) {
  const std::string where = "smc trace file " + path + ": ";
  // Never through a planted link; a FIFO is opened without waiting for a
  // reader, then refused with everything else that is not a regular file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return where + (errno == ELOOP ? std::string("a symbolic link") : std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return where + "not a regular file";
  }
  std::lock_guard lock(mutex_);
  if (traceFd_ >= 0) ::close(traceFd_);
  traceFd_ = fd;
  return std::nullopt;
}

void VirtualSMC::trace(std::uint32_t code, const Entry& e) const {
  if (traceFd_ < 0) return;
  nlohmann::ordered_json line;
  line["key"] = smcCodeText(code);
  line["type"] = smcCodeText(e.key.type);
  line["bytes"] = detail::hexText(e.key.bytes);
  const std::string text = line.dump() + "\n";
  // One call: appended whole, beside any other process tracing to the same file.
  for (;;) {
    const ssize_t n = ::write(traceFd_, text.data(), text.size());
    if (n >= 0 || errno != EINTR) break;
  }
}

}  // namespace pendra::platform::sim
