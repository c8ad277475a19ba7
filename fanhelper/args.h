#pragma once
// What the daemon is told at start: the one ordinary user it serves and
// where its socket lives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::fanhelper {

inline constexpr const char* kDefaultSocketPath = "/var/run/pendra-fan.sock";

// The user id after the first "--uid" (the program path is scanned too);
// 0 when there is none or its text is not a valid unsigned 32-bit decimal.
std::uint32_t allowedUid(const std::vector<std::string>& args);

// A decimal user id: an optional sign, one or more digits, nothing else;
// "-" only with zero; at most 4294967295.
std::optional<std::uint32_t> parseUid(std::string_view text);

// "--restore": hand back the fans that an instance left taken, then exit,
// without serving (the service manager runs it after any stop).
bool restoreOnly(const std::vector<std::string>& args);

// The socket path: PENDRA_FAN_SOCKET when it names one, else the default.
std::string socketPath(const char* fromEnvironment);

}  // namespace pendra::fanhelper
