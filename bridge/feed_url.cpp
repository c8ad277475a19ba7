#include "bridge/feed_url.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace pendra::bridge {
namespace {

bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unreserved and reserved characters of a URI; '%' is checked apart.
bool isUrlChar(char c) {
  return isAlpha(c) || isDigit(c) || std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Host of an authority ("user@host:port"): not empty, port all digits.
bool hasHost(std::string_view authority) {
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return false;
    authority = rest;
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    authority = host.substr(colon);
    host = host.substr(0, colon);
  } else {
    authority = {};
  }
  if (authority.starts_with(':')) {
    for (char c : authority.substr(1)) {
      if (!isDigit(c)) return false;
    }
  }
  return host.size() > (host.starts_with('[') ? 2u : 0u);
}

}  // namespace

FeedUrl classifyFeedUrl(std::string_view text) {
  if (text.empty()) return FeedUrl::NotUrl;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return FeedUrl::NotUrl;
      i += 2;
    } else if (!isUrlChar(text[i])) {
      return FeedUrl::NotUrl;
    }
  }
  const auto colon = text.find(':');
  const bool colonInFirstSegment = colon != std::string_view::npos && colon < text.find_first_of("/?#");
  const std::string_view scheme = colonInFirstSegment ? text.substr(0, colon) : std::string_view{};
  const bool hasScheme = !scheme.empty() && isAlpha(scheme[0]) && std::ranges::all_of(scheme, isSchemeChar);
  // Without a scheme it is still a URL, a relative one ("updates.example.com/appcast.xml"),
  // unless its first segment holds a colon.
  if (!hasScheme) return colonInFirstSegment ? FeedUrl::NotUrl : FeedUrl::NotHttps;
  if (!equalsIgnoringCase(text.substr(0, colon), "https")) return FeedUrl::NotHttps;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return FeedUrl::NotHttps;
  rest.remove_prefix(2);
  return hasHost(rest.substr(0, rest.find_first_of("/?#"))) ? FeedUrl::Https : FeedUrl::NotHttps;
}

}  // namespace pendra::bridge
