#include "collector/cli.h"

#include <charconv>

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
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Options parseArgs(const std::vector<std::string>& args) {
  Options o;
  for (const auto& a : args) {
    if (a == "--energy") o.energy = true;
    if (a == "--watch") o.watch = true;
    if (auto v = intervalCandidate(a)) o.intervalMs = *v;
  }
  return o;
}

}  // namespace pendra::collector
