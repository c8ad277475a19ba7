#include "platform/record/redact.h"

#include <arpa/inet.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace pendra::platform::record {
namespace {

bool alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A word starts and ends where no letter or digit touches it.
bool boundaryBefore(const std::string& s, std::size_t at) { return at == 0 || !alnum(s[at - 1]); }
bool boundaryAfter(const std::string& s, std::size_t end) { return end >= s.size() || !alnum(s[end]); }

// 8-4-4-4-12 hexadecimal digits.
bool uuidAt(const std::string& s, std::size_t at) {
  static constexpr std::size_t kDashes[] = {8, 13, 18, 23};
  if (at + 36 > s.size() || !boundaryAfter(s, at + 36)) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
    if (dash ? s[at + i] != '-' : !hex(s[at + i])) return false;
  }
  return true;
}

// Six pairs of hexadecimal digits joined by one kind of separator.
std::optional<char> macAt(const std::string& s, std::size_t at) {
  if (at + 17 > s.size()) return std::nullopt;
  const char sep = s[at + 2];
  if (sep != ':' && sep != '-') return std::nullopt;
  for (std::size_t i = 0; i < 17; ++i) {
    if (i % 3 == 2 ? s[at + i] != sep : !hex(s[at + i])) return std::nullopt;
  }
  if (at + 17 < s.size() && (hex(s[at + 17]) || s[at + 17] == sep || alnum(s[at + 17]))) return std::nullopt;
  return sep;
}

// Dotted IPv4 that says something about a machine: not loopback, not the
// unspecified or broadcast address, not a netmask.
bool identifyingIPv4(const std::string& token) {
  in_addr a{};
  if (::inet_pton(AF_INET, token.c_str(), &a) != 1) return false;
  const std::uint32_t v = ntohl(a.s_addr);
  if ((v >> 24) == 127 || v == 0 || v == 0xFFFFFFFFu) return false;
  const std::uint32_t inverted = ~v;
  if ((v >> 24) == 255 && (inverted & (inverted + 1)) == 0) return false;  // contiguous ones: a mask
  return true;
}

bool identifyingIPv6(const std::string& token) {
  in6_addr a{};
  if (::inet_pton(AF_INET6, token.c_str(), &a) != 1) return false;
  static const in6_addr kAny{};
  in6_addr loop{};
  loop.s6_addr[15] = 1;
  return std::memcmp(&a, &kAny, sizeof a) != 0 && std::memcmp(&a, &loop, sizeof a) != 0;
}

// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", the longest IPv6 text.
constexpr std::size_t kLongestAddress = 45;

std::string squeezed(std::string_view key) {
  std::string out;
  for (const char c : key)
    if (c != ' ' && c != '_' && c != '-' && c != '.') out.push_back(lower(c));
  return out;
}

}  // namespace

std::optional<Identity> identifyingKey(std::string_view key) {
  const std::string k = squeezed(key);
  const auto has = [&k](std::string_view part) { return k.find(part) != std::string::npos; };
  if (has("serial")) return Identity::Serial;
  if (has("uuid") || has("udid")) return Identity::HardwareId;
  if (has("bssid") || has("macaddress") || k == "mac") return Identity::MacAddress;
  if (has("ssid") || has("networkname")) return Identity::NetworkName;
  if (has("hostname") || has("computername")) return Identity::HostName;
  if (k == "user" || k == "username" || k == "owner" || k == "login") return Identity::UserName;
  return std::nullopt;
}

Redactor::Redactor(bool redact, std::vector<std::pair<Identity, std::string>> known) : redact_(redact) {
  for (auto& [kind, v] : known) {
    // One or two letters would take parts of every other word.
    if (v.size() >= 3 && v != "root") known_.emplace_back(kind, std::move(v));
  }
}

std::string Redactor::placeholder(Identity kind, const std::string& original) {
  const auto key = std::make_pair(kind, original);
  if (const auto it = given_.find(key); it != given_.end()) return it->second;
  originals_.insert(original);
  // Never a value this machine has shown: a placeholder must not read as
  // another of its values.
  std::string out;
  do out = candidate(kind, ++counts_[kind]);
  while (originals_.contains(out));
  given_.emplace(key, out);
  return out;
}

std::string Redactor::candidate(Identity kind, int n) {
  char buf[64];
  switch (kind) {
    case Identity::HostName: std::snprintf(buf, sizeof buf, "host-%d", n); break;
    case Identity::UserName: std::snprintf(buf, sizeof buf, "user-%d", n); break;
    case Identity::NetworkName: std::snprintf(buf, sizeof buf, "network-%d", n); break;
    case Identity::Serial: std::snprintf(buf, sizeof buf, "serial-%d", n); break;
    case Identity::HardwareId: std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n); break;
    case Identity::MacAddress:
      // Locally administered: never a maker's address.
      std::snprintf(buf, sizeof buf, "02:00:00:00:%02x:%02x", (n >> 8) & 0xFF, n & 0xFF);
      break;
    case Identity::IPv4:
      // The reserved network 240.0.0.0/4, which no machine is given (the
      // documentation networks are, in test rigs).
      std::snprintf(buf, sizeof buf, "240.0.%d.%d", (n / 254) % 256, n % 254 + 1);
      break;
    case Identity::IPv6: std::snprintf(buf, sizeof buf, "100::%x", n); break;  // the discard prefix
  }
  return buf;
}

std::string Redactor::whole(Identity kind, std::string_view s) {
  std::string valid = toValidUtf8(s);
  if (!redact_ || valid.empty()) return valid;
  return placeholder(kind, valid);
}

std::string Redactor::replaceWords(std::string s) {
  for (const auto& [kind, word] : known_) {
    std::size_t at = 0;
    while (at + word.size() <= s.size()) {
      bool same = true;
      for (std::size_t i = 0; i < word.size() && same; ++i) same = lower(s[at + i]) == lower(word[i]);
      if (same && boundaryBefore(s, at) && boundaryAfter(s, at + word.size())) {
        const std::string p = placeholder(kind, word);
        s.replace(at, word.size(), p);
        at += p.size();
      } else {
        ++at;
      }
    }
  }
  return s;
}

std::string Redactor::replaceAddresses(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto addressChar = [&s](std::size_t at) { return hex(s[at]) || s[at] == ':' || s[at] == '.'; };
  while (i < s.size()) {
    const bool starts = hex(s[i]) || (s[i] == ':' && i + 1 < s.size() && s[i + 1] == ':');  // "::ffff:10.0.0.5"
    if (!boundaryBefore(s, i) || !starts) {
      out.push_back(s[i++]);
      continue;
    }
    if (uuidAt(s, i)) {
      out += placeholder(Identity::HardwareId, s.substr(i, 36));
      i += 36;
      continue;
    }
    if (const auto sep = macAt(s, i)) {
      std::string p = placeholder(Identity::MacAddress, s.substr(i, 17));
      for (char& c : p)
        if (c == ':') c = *sep;
      out += p;
      i += 17;
      continue;
    }
    // A run of the characters addresses are written with, no longer than
    // the longest address, so a long run costs no more than a short one.
    std::size_t end = i;
    while (end < s.size() && end - i < kLongestAddress && addressChar(end)) ++end;
    const bool whole = end == s.size() || !addressChar(end);
    while (end > i && (s[end - 1] == '.' || (s[end - 1] == ':' && (end - i < 2 || s[end - 2] != ':')))) --end;
    const std::string token = s.substr(i, end - i);
    const std::size_t colon = token.find(':');
    if (whole && boundaryAfter(s, end) && colon != std::string::npos && identifyingIPv6(token)) {
      out += placeholder(Identity::IPv6, token);
      i = end;
    } else if (whole && boundaryAfter(s, end) && identifyingIPv4(token)) {
      out += placeholder(Identity::IPv4, token);
      i = end;
    } else if (colon != std::string::npos) {
      // No address as a whole, but one may follow a colon ("eth0:10.0.0.5"
      // with a hexadecimal name, "cafe:10.0.0.5").
      out.append(token, 0, colon + 1);
      i += colon + 1;
    } else {
      out += token;
      i = end;
    }
  }
  return out;
}

std::string Redactor::text(std::string_view s) {
  std::string valid = toValidUtf8(s);
  if (!redact_ || valid.empty()) return valid;
  return replaceAddresses(replaceWords(std::move(valid)));
}

std::optional<Value> Redactor::value(const Value& v) { return value(v, std::nullopt, 0); }

std::optional<Value> Redactor::value(const Value& v, std::optional<Identity> keyed, std::size_t depth) {
  if (depth >= kMaxDepth) return std::nullopt;
  if (const auto* d = v.asDouble()) {
    if (!std::isfinite(*d)) return std::nullopt;  // JSON holds no such number
    return v;
  }
  if (const auto* t = v.asText()) return Value(keyed ? whole(*keyed, *t) : text(*t));
  if (const auto* b = v.asBytes()) {
    if (!keyed || !redact_ || b->empty()) return v;
    // Bytes of the same length, so a reader that checks the length still reads them.
    Bytes out(b->size(), 0);
    if (*keyed == Identity::MacAddress && b->size() == 6) {
      const std::string p = placeholder(*keyed, hexText(*b));
      // "02:00:00:00:hh:ll"
      for (std::size_t i = 0; i < 6; ++i) out[i] = static_cast<std::uint8_t>(std::stoi(p.substr(i * 3, 2), nullptr, 16));
    } else {
      const std::string p = placeholder(*keyed, hexText(*b));
      std::copy_n(p.begin(), std::min(p.size(), out.size()), out.begin());
    }
    return Value(std::move(out));
  }
  if (const auto* l = v.asList()) {
    List out;
    for (const Value& e : *l) {
      if (auto n = value(e, keyed, depth + 1)) out.push_back(std::move(*n));
    }
    return Value(std::move(out));
  }
  if (const auto* d = v.asDict()) {
    Dict out;
    for (const auto& [key, member] : d->entries) {
      // A one-member object whose key begins with "$" reads back as a tag.
      if (d->entries.size() == 1 && key.starts_with("$")) continue;
      const auto kind = redact_ && !keyed ? identifyingKey(key) : keyed;
      auto n = value(member, kind, depth + 1);
      if (!n) continue;
      const std::string k = toValidUtf8(key);
      if (out.find(k) == nullptr) out.entries.emplace_back(k, std::move(*n));
    }
    return Value(std::move(out));
  }
  return v;
}

}  // namespace pendra::platform::record
