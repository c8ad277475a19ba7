#pragma once
// What the daemon is told at start: the one ordinary user it serves and
// where its socket lives.

#include <cstdint>
#include <functional>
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

// Everything the daemon is told at start, from its command line and its
// environment.
struct Options {
  std::uint32_t allowed = 0;  // --uid
  bool restoreOnly = false;   // --restore
  std::string socketPath;     // PENDRA_FAN_SOCKET
  // A machine description standing in for the machine (PENDRA_MACHINE),
  // with its SMC's shared state and write trace (PENDRA_SMC_STATE,
  // PENDRA_SMC_TRACE); empty for the machine this runs on.
  std::string machine, smcState, smcTrace;
  // The service manager's notification socket (NOTIFY_SOCKET); empty: none.
  std::string notifySocket;
};

// `environment` looks a name up (std::getenv), null for none.
Options readOptions(const std::vector<std::string>& args, const std::function<const char*(const char*)>& environment);

}  // namespace pendra::fanhelper
