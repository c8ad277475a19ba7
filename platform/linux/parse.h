#pragma once
// Small readers for the kernel's text formats; every one takes any bytes.

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pendra::platform::linuxfs {

// The whole token as one number of type T (`how`: an integer's base or a
// floating-point format); absent for anything else or beyond T.
template <typename T, typename... How>
std::optional<T> parseWhole(std::string_view s, How... how) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, how...);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Decimal.
inline std::optional<std::uint64_t> parseU64(std::string_view s) { return parseWhole<std::uint64_t>(s); }
inline std::optional<std::int64_t> parseI64(std::string_view s) { return parseWhole<std::int64_t>(s); }
inline std::optional<double> parseDouble(std::string_view s) { return parseWhole<double>(s); }

// Splits text into lines (without the line feed).
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const auto nl = rest_.find('\n');
    line = rest_.substr(0, nl);
    rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
    return true;
  }

 private:
  std::string_view rest_;
};

// Splits a line into blank-separated tokens.
class Tokens {
 public:
  explicit Tokens(std::string_view line) : rest_(line) {}
  bool next(std::string_view& token) {
    std::size_t i = 0;
    while (i < rest_.size() && (rest_[i] == ' ' || rest_[i] == '\t')) ++i;
    if (i == rest_.size()) return false;
    std::size_t j = i;
    while (j < rest_.size() && rest_[j] != ' ' && rest_[j] != '\t') ++j;
    token = rest_.substr(i, j - i);
    rest_ = rest_.substr(j);
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Reads up to N unsigned numbers from the tokens into `out`, stopping at the
// first token that is not one; returns how many were read.
template <std::size_t N>
std::size_t readNumbers(Tokens& tokens, std::array<std::uint64_t, N>& out) {
  std::size_t n = 0;
  std::string_view token;
  while (n < N && tokens.next(token)) {
    const auto v = parseU64(token);
    if (!v) break;
    out[n++] = *v;
  }
  return n;
}

}  // namespace pendra::platform::linuxfs
