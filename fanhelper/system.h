#pragma once
// What the daemon asks of its system that differs between systems: one
// source per system, picked by the build (system_linux.cpp, system_darwin.cpp).

#include <cstdint>
#include <optional>

namespace pendra::fanhelper {

// A new Unix-domain stream socket, closed on exec; -1 (errno set) on failure.
int openStreamSocket();

// The next connection on a listening socket: closed on exec, and a write to
// it once its peer is gone is an error, never the broken-pipe signal. -1
// with errno set when there is none (EAGAIN on a non-blocking socket).
int acceptConnection(int listenFd);

// The effective user id of a connected peer; absent when unknown.
std::optional<std::uint32_t> peerUid(int fd);

}  // namespace pendra::fanhelper
