#pragma once
// What a recorded answer may hold before it goes into a description meant
// to be attached to a public report: texts made valid UTF-8, values a
// description can hold, and (unless kept) what identifies the machine or its
// owner replaced by stable placeholders. The recording sources hand the
// caller the answers already in this form, so the run that describes a
// machine sees exactly what its description replays.

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"

namespace pendra::platform::record {

// The kinds of identifying value, each with its own placeholders.
enum class Identity { HostName, UserName, NetworkName, Serial, HardwareId, MacAddress, IPv4, IPv6 };

class Redactor {
 public:
  // `known`: values to replace wherever they appear as a whole word (host
  // and user names, the Wi-Fi network's name), by their kind.
  Redactor(bool redact, std::vector<std::pair<Identity, std::string>> known);

  bool redacting() const { return redact_; }

  // Free text: valid UTF-8, with every known value, address and hardware id
  // in it replaced.
  std::string text(std::string_view s);
  // A text that is wholly one kind of identifying value (a network name,
  // a serial number): its placeholder.
  std::string whole(Identity kind, std::string_view s);
  // A property value, normalised to what a description holds (no
  // non-finite numbers, no member a description would read as a tag, at
  // most kMaxDepth levels) and redacted: a member whose key names an
  // identifying value is replaced whole, texts as `text` does.
  std::optional<Value> value(const Value& v);

  // How deep a value may nest inside a description's sections.
  static constexpr std::size_t kMaxDepth = 12;

 private:
  std::optional<Value> value(const Value& v, std::optional<Identity> keyed, std::size_t depth);
  std::string placeholder(Identity kind, const std::string& original);
  static std::string candidate(Identity kind, int n);
  std::string replaceWords(std::string s);
  std::string replaceAddresses(const std::string& s);

  bool redact_;
  std::vector<std::pair<Identity, std::string>> known_;
  std::map<std::pair<Identity, std::string>, std::string> given_;  // original to placeholder
  std::map<Identity, int> counts_;
  std::set<std::string> originals_;  // every value replaced so far
};

// The kind of identifying value a property's key names ("Serial Number",
// "IOPlatformUUID", "IOMACAddress", "SSID"), or absent.
std::optional<Identity> identifyingKey(std::string_view key);

}  // namespace pendra::platform::record
