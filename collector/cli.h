#pragma once
// The collector's command line: "--energy", "--watch" and an interval in
// milliseconds, in any order; the metrics flags, each with its value as the
// next argument or after "="; everything else is ignored.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendra::collector {

struct Options {
  bool energy = false;
  bool watch = false;
  std::int64_t intervalMs = 2000;
  std::optional<std::string> format;    // --format json|prometheus|openmetrics
  std::optional<std::string> textfile;  // --textfile PATH
  std::optional<std::string> listen;    // --listen ADDR:PORT
  bool processEnergy = false;           // --process-energy
  bool nodeNames = false;               // --node-compatible
  std::string error;                    // a flag given without its value
};

// `args` includes the program's own name, which is examined like the rest.
Options parseArgs(const std::vector<std::string>& args);

// A whole argument as a signed 64-bit decimal: an optional sign, digits only.
std::optional<std::int64_t> intervalCandidate(std::string_view arg);

// Prints "pendra-sensors: " and the message, as one line, on `err`, and gives
// `status` back for the caller to return.
int fail(std::FILE* err, const std::string& message, int status);

// The largest pause whose count of microseconds fits in 32 bits.
inline constexpr std::int64_t kMaxIntervalMs = 4294967;

}  // namespace pendra::collector
