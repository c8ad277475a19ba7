/*
 * Writes a whole buffer to a descriptor, dropping from the view what each write took until nothing
 * is left or one fails.
 */
#include "platform/interrupted.h"

#include <unistd.h>

#include <cstddef>

namespace pendra::platform {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryInterrupted([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace pendra::platform
