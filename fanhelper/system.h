#pragma once
// What the daemon asks of its system that differs between systems: one
// source per system, picked by the build (system_linux.cpp, system_darwin.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pendra::fanhelper {

// A new Unix-domain stream socket, closed on exec; -1 (errno set) on failure.
int openStreamSocket();

// The next connection on a listening socket: closed on exec, and a write to
// it once its peer is gone is an error, never the broken-pipe signal. -1
// with errno set when there is none (EAGAIN on a non-blocking socket).
int acceptConnection(int listenFd);

// The effective user id of a connected peer; absent when unknown.
std::optional<std::uint32_t> peerUid(int fd);

// Tells the service manager a state ("READY=1", "WATCHDOG=1") with one
// datagram to `address` (NOTIFY_SOCKET: a path, or "@" and an abstract
// name); false when it cannot be sent or the system has no such manager.
bool notifyServiceManager(const std::string& address, std::string_view state);

// Names the calling thread where the system keeps thread names (at most 15
// characters), for whoever looks at the process.
void nameThisThread(const char* name);

}  // namespace pendra::fanhelper
