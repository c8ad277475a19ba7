/*
 * Turns the collector's argument list into one Options record and gives failures a common form.
 * parseArgs goes through the arguments once, from left to right; what no value flag takes is
 * offered to intervalCandidate, so a later interval or value replaces an earlier one. Unknown
 * arguments pass silently, and a value flag at the end of the list leaves a message in error,
 * which the caller has to look at.
 */
#include "collector/cli.h"

#include <charconv>

#include "platform/text.h"

namespace pendra::collector {

std::optional<std::int64_t> intervalCandidate(std::string_view arg) {
  std::string_view digits = arg;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  const std::string_view number = arg.front() == '+' ? digits : arg;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number beyond 64 bits, such as 9223372036854775808, consists of digits but sets ec, and so
  // is no interval either.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Options parseArgs(const std::vector<std::string>& args) {
  Options o;
  const struct {
    std::string_view flag;
    std::optional<std::string> Options::*value;
  } valued[] = {{"--format", &Options::format}, {"--textfile", &Options::textfile}, {"--listen", &Options::listen}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--energy") o.energy = true;
    if (a == "--watch") o.watch = true;
    if (a == "--process-energy") o.processEnergy = true;
    if (a == "--node-compatible") o.nodeNames = true;
    bool taken = false;
    for (const auto& v : valued) {
      if (a == v.flag) {
        // The value is the flag's, never an interval.
        if (i + 1 < args.size()) {
          o.*v.value = args[++i];
        } else if (o.error.empty()) {
          o.error = std::string(v.flag) + " needs a value";
        }
        taken = true;
      } else if (a.size() > v.flag.size() && a.starts_with(v.flag) && a[v.flag.size()] == '=') {
        // "--format=" stores an empty string, which is not the same as an absent flag.
        o.*v.value = a.substr(v.flag.size() + 1);
        taken = true;
      }
    }
    if (taken) continue;
    if (auto v = intervalCandidate(a)) o.intervalMs = *v;
  }
  return o;
}

int fail(std::FILE* err, const std::string& message, int status) {
  std::fprintf(err, "pendra-sensors: %s\n", platform::oneLine(message).c_str());
  return status;
}

}  // namespace pendra::collector
