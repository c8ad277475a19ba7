// Named system values, each name with the bytes it held.

#include <map>
#include <mutex>

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

// Names whose whole value identifies the machine.
std::optional<Identity> identifyingName(std::string_view name) {
  if (name == "kern.hostname") return Identity::HostName;
  if (name == "kern.uuid" || name == "kern.bootsessionuuid") return Identity::HardwareId;
  return std::nullopt;
}

// Text the way a description stores it: its bytes and one zero byte. Some
// systems hand text over without the zero byte; every reader of text stops
// at the end or at the zero alike, so such bytes are text too, as long as
// every byte is printable (no integer reads that way).
std::optional<std::string> storedText(const Bytes& b) {
  const bool terminated = !b.empty() && b.back() == 0;
  const std::string s(b.begin(), terminated ? b.end() - 1 : b.end());
  if (s.empty() || !isValidUtf8(s)) return std::nullopt;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 0 || (!terminated && (u < 0x20 || u == 0x7F))) return std::nullopt;
  }
  return s;
}

std::int64_t littleEndian(const Bytes& b) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < b.size(); ++i) v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
  if (b.size() == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return static_cast<std::int64_t>(v);
}

// The swap record's parts, when the bytes are exactly what they make.
std::optional<ojson> swapParts(const Bytes& b) {
  if (b.size() != swaprecord::kSize) return std::nullopt;
  auto get = [&b](std::size_t at, std::size_t width) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
  };
  const SwapUsage u{get(0, 8), get(8, 8), get(16, 8), static_cast<std::uint32_t>(get(24, 4)), get(28, 4) != 0};
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (u.total > kMax || u.available > kMax || u.used > kMax || swapRecord(u) != b) return std::nullopt;
  return ojson{{"total", u.total}, {"available", u.available}, {"used", u.used}, {"pageSize", u.pageSize},
               {"encrypted", u.encrypted}};
}

ojson bytesJson(const Bytes& b) {
  if (const auto text = storedText(b)) return *text;
  if (b.size() == 4) return littleEndian(b);  // a plain integer that fits 32 bits is stored in 4
  if (b.size() == 8) {
    const std::int64_t v = littleEndian(b);
    if (v >= INT32_MIN && v <= INT32_MAX) return ojson{{"$int64", v}};
    if (v < 0) return ojson{{"$uint64", static_cast<std::uint64_t>(v)}};
    return v;
  }
  if (auto swap = swapParts(b)) return ojson{{"$swap", std::move(*swap)}};
  return ojson{{"$hex", hexText(b)}};
}

class RecordingSysctl final : public Sysctl {
 public:
  RecordingSysctl(std::shared_ptr<Sysctl> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  std::optional<Bytes> read(std::string_view name) override {
    std::lock_guard lock(mutex_);
    if (const auto it = answers_.find(name); it != answers_.end()) return it->second;
    auto bytes = inner_->read(name);
    if (bytes) {
      if (const auto text = storedText(*bytes)) {
        const auto kind = identifyingName(name);
        const std::string kept = kind ? redactor_->whole(*kind, *text) : redactor_->text(*text);
        bytes = Bytes(kept.begin(), kept.end());
        bytes->push_back(0);
      }
    }
    answers_.emplace(std::string(name), bytes);
    return bytes;
  }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    ojson section = ojson::object();
    for (const auto& [name, bytes] : answers_) {
      if (bytes) section[toValidUtf8(name)] = bytesJson(*bytes);
    }
    // A section with no name is a machine where every name is missing, as none at all is.
    if (!section.empty()) out = std::move(section);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Sysctl> inner_;
  std::shared_ptr<Redactor> redactor_;
  // The first answer stands: it is the one the caller acted on.
  std::map<std::string, std::optional<Bytes>, std::less<>> answers_;
};

}  // namespace

Section recordSysctl(Platform& p, std::shared_ptr<Redactor> r) {
  auto rec = std::make_shared<RecordingSysctl>(p.sysctl, std::move(r));
  p.sysctl = rec;
  return {"sysctl", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
