/*
 * Turns the command line and the environment into one Options value: readOptions calls the small
 * parsers, which keep no state, and unusable input falls back to a default instead of failing.
 */
#include "fanhelper/args.h"

#include <algorithm>
#include <limits>

namespace pendra::fanhelper {

std::optional<std::uint32_t> parseUid(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is:
    // 4294967296 is refused at its tenth digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  // "-0" passes as 0, while "-1" is refused, not wrapped to 4294967295.
  if (negative && value != 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::uint32_t allowedUid(const std::vector<std::string>& args) {
  const auto it = std::find(args.begin(), args.end(), "--uid");
  // A trailing "--uid" has no value to read and gives 0, just as "--uid 0" does.
  if (it == args.end() || it + 1 == args.end()) return 0;
  return parseUid(*(it + 1)).value_or(0);
}

bool restoreOnly(const std::vector<std::string>& args) {
  // The search skips the program path; an empty list has none, and stepping past its end would be
  // undefined.
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--restore") != args.end();
}

std::string socketPath(const char* fromEnvironment) {
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
  return kDefaultSocketPath;
}

Options readOptions(const std::vector<std::string>& args, const std::function<const char*(const char*)>& environment) {
  // A std::string cannot be built from null, so an unset variable reads as empty.
  const auto text = [&](const char* name) {
    const char* v = environment(name);
    return std::string(v != nullptr ? v : "");
  };
  Options o;
  o.allowed = allowedUid(args);
  o.restoreOnly = restoreOnly(args);
  o.socketPath = socketPath(environment("PENDRA_FAN_SOCKET"));
  o.machine = text("PENDRA_MACHINE");
  o.smcState = text("PENDRA_SMC_STATE");
  o.smcTrace = text("PENDRA_SMC_TRACE");
  o.notifySocket = text("NOTIFY_SOCKET");
  return o;
}

}  // namespace pendra::fanhelper
