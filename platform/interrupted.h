#pragma once
// A system call that a signal interrupts before it did anything fails with
// EINTR and is simply made again: the rule written once for every caller of
// a raw descriptor.

#include <cerrno>
#include <string_view>

namespace pendra::platform {

// The call, made again while it fails with EINTR; its last result.
template <typename Call>
auto retryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Writes every byte of `bytes` to `fd`, in as many writes as it takes.
// False when a write fails (errno tells why; EIO for a write that took
// nothing).
bool writeAll(int fd, std::string_view bytes);

}  // namespace pendra::platform
