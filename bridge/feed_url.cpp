#include "bridge/feed_url.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace pendra::bridge {
namespace {

using std::string_view;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) { return string_view("!$&'()*+,;=").find(c) != string_view::npos; }
bool isSchemeChar(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// Every character is unreserved, a sub-delimiter, one of `extra`, or the
// start of a well-formed percent escape.
bool allOf(string_view s, string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
      i += 2;
    } else if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == string_view::npos) {
      return false;
    }
  }
  return true;
}

// A decimal octet of a dotted IPv4 address: 0 to 255, no leading zero.
bool isDecOctet(string_view s) {
  if (s.empty() || s.size() > 3 || !std::ranges::all_of(s, isDigit)) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  int value = 0;
  for (char c : s) value = value * 10 + (c - '0');
  return value <= 255;
}

bool isIpv4(string_view s) {
  for (int part = 0; part < 4; ++part) {
    const auto dot = s.find('.');
    if ((part < 3) == (dot == string_view::npos)) return false;
    if (!isDecOctet(s.substr(0, dot))) return false;
    s = part < 3 ? s.substr(dot + 1) : string_view{};
  }
  return true;
}

// Groups of one to four hex digits separated by single colons, the last one
// allowed to be a dotted IPv4 address (two groups' worth); how many groups.
bool h16Groups(string_view s, bool ipv4Last, int& groups) {
  groups = 0;
  if (s.empty()) return true;
  for (;;) {
    const auto colon = s.find(':');
    const string_view group = s.substr(0, colon);
    if (colon == string_view::npos && ipv4Last && isIpv4(group)) {
      groups += 2;
      return true;
    }
    if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, isHex)) return false;
    ++groups;
    if (colon == string_view::npos) return true;
    s.remove_prefix(colon + 1);
  }
}

// RFC 3986 IPv6address: eight groups, or fewer around one "::".
bool isIpv6(string_view s) {
  int left = 0, right = 0;
  const auto gap = s.find("::");
  if (gap == string_view::npos) return h16Groups(s, true, left) && left == 8;
  if (s.find("::", gap + 1) != string_view::npos) return false;
  return h16Groups(s.substr(0, gap), false, left) && h16Groups(s.substr(gap + 2), true, right) && left + right <= 7;
}

// "v" version "." text, for address forms that do not exist yet.
bool isIpvFuture(string_view s) {
  if (s.size() < 4 || (s[0] != 'v' && s[0] != 'V')) return false;
  const auto dot = s.find('.');
  if (dot == string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
  if (!std::ranges::all_of(s.substr(1, dot - 1), isHex)) return false;
  return std::ranges::all_of(s.substr(dot + 1), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
}

// The authority "userinfo@host:port"; its host (possibly empty) when well formed.
std::optional<string_view> authorityHost(string_view authority) {
  if (const auto at = authority.find('@'); at != string_view::npos) {
    if (!allOf(authority.substr(0, at), ":")) return std::nullopt;
    authority.remove_prefix(at + 1);
  }
  string_view host, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == string_view::npos) return std::nullopt;
    const string_view literal = authority.substr(1, close - 1);
    if (!isIpv6(literal) && !isIpvFuture(literal)) return std::nullopt;
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    port = colon == string_view::npos ? string_view{} : authority.substr(colon);
    if (!allOf(host, "")) return std::nullopt;
  }
  if (!port.empty()) {
    port.remove_prefix(1);  // the colon; an empty port is allowed
    if (!std::ranges::all_of(port, isDigit)) return std::nullopt;
    const auto digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
    if (digits.size() > 5 || (digits.size() == 5 && digits > "65535")) return std::nullopt;
  }
  return host;
}

bool equalsIgnoringCase(string_view a, string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// What decides a feed in a URL reference: its scheme (empty for a relative
// reference) and the host of its authority, if it has one.
struct UrlParts {
  string_view scheme;
  bool hasAuthority = false;
  string_view host;  // as written; an IP literal keeps its brackets
};

// The parts of text when all of it is a well-formed URL reference (RFC 3986).
std::optional<UrlParts> parseUrl(string_view text) {
  if (text.empty()) return std::nullopt;
  UrlParts parts;
  string_view rest = text;
  // A colon before the first "/", "?" or "#" ends a scheme; in a relative
  // reference the first segment may not hold one.
  if (const auto colon = text.find(':'); colon < text.find_first_of("/?#")) {
    const string_view scheme = text.substr(0, colon);
    if (scheme.empty() || !isAlpha(scheme[0]) || !std::ranges::all_of(scheme, isSchemeChar)) return std::nullopt;
    parts.scheme = scheme;
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = std::min(rest.find_first_of("/?#"), rest.size());
    const auto host = authorityHost(rest.substr(0, end));
    if (!host) return std::nullopt;
    parts.hasAuthority = true;
    parts.host = *host;
    rest.remove_prefix(end);
  }
  const auto fragment = rest.find('#');
  if (fragment != string_view::npos && !allOf(rest.substr(fragment + 1), ":@/?")) return std::nullopt;
  rest = rest.substr(0, fragment);
  const auto query = rest.find('?');
  if (query != string_view::npos && !allOf(rest.substr(query + 1), ":@/?")) return std::nullopt;
  if (!allOf(rest.substr(0, query), ":@/")) return std::nullopt;
  return parts;
}

}  // namespace

FeedUrl classifyFeedUrl(string_view text) {
  const auto url = parseUrl(text);
  if (!url) return FeedUrl::NotUrl;
  if (!equalsIgnoringCase(url->scheme, "https")) return FeedUrl::NotHttps;
  return url->hasAuthority && !url->host.empty() ? FeedUrl::Https : FeedUrl::NoHost;
}

}  // namespace pendra::bridge
