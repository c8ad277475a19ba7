#pragma once
// What the tests and benchmarks ask of their own system that differs between
// Linux and macOS, one small file per system (system_linux.cpp,
// system_darwin.cpp), as in the product: descriptors closed on exec, sends
// that never raise SIGPIPE, a set of descriptors to wait on, and another
// process's processor time and resident memory.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace pendra::testing {

// pipe(2) with both ends closed on exec; 0 on success, -1 on failure.
int pipeCloexec(int fds[2]);

// A stream socket of the family, closed on exec and never raising SIGPIPE
// on a send; -1 on failure.
int streamSocket(int family);

// send(2) that answers a closed peer with -1 (EPIPE), never with SIGPIPE;
// `flags` as send(2) takes them (MSG_DONTWAIT, say).
ssize_t sendNoSignal(int fd, const void* bytes, std::size_t size, int flags = 0);

// A set of descriptors waited on for something to read or an end, each
// with a tag of the caller's (epoll on Linux, kqueue on macOS); -1 on
// failure. The set is a descriptor: close(2) ends it, and a descriptor
// closed leaves it by itself.
int readySetOpen();
bool readySetAdd(int set, int fd, std::uint64_t tag);
void readySetRemove(int set, int fd);
// Waits up to `timeoutMs` milliseconds; the tags of the descriptors ready
// (at most `max`) into `tags`. The count, 0 when the time ran out, -1 on error.
int readySetWait(int set, std::uint64_t* tags, int max, int timeoutMs);

// Processor seconds (user and system) the process has used so far; absent
// when they cannot be read.
std::optional<double> processCpuSeconds(pid_t pid);

// The process's resident memory in KiB; absent when it cannot be read.
std::optional<long> processResidentKiB(pid_t pid);

}  // namespace pendra::testing
