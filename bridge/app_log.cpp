#include "bridge/app_log.h"

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "platform/text.h"

namespace pendra::bridge {

// A framework's error text or an exception's reason may hold anything: a
// line feed in it must not start a line that passes for one of ours.
void applicationLog(std::string_view line) {
  const std::string text = platform::oneLine(line);
  const std::string whole = text + '\n';
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, whole.data(), whole.size());
  // Without a system logger this finds no socket and writes nothing.
  ::syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
}

}  // namespace pendra::bridge
