#include "bridge/app_log.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

namespace pendra::bridge {

void applicationLog(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, whole.data(), whole.size());
  // Without a system logger this finds no socket and writes nothing.
  ::syslog(LOG_USER | LOG_NOTICE, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace pendra::bridge
