// Named system values from the description's "sysctl" object.

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// A name and where its value's bytes are.
struct SysctlEntry {
  std::string name;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// The names in order, their values in one buffer: a description may give
// hundreds of thousands.
class SimSysctl final : public Sysctl {
 public:
  SimSysctl(std::vector<SysctlEntry> entries, Bytes bytes) : entries_(std::move(entries)), bytes_(std::move(bytes)) {}
  // The lookup is a binary search, so entries_ must be in the order that `<` gives names here; out
  // of order, names that are present could look absent. The caller gets its own copy of the bytes.
  std::optional<Bytes> read(std::string_view name) override {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                                     [](const SysctlEntry& e, std::string_view n) { return e.name < n; });
    // lower_bound stops at the first name not less than the one asked for, which may be another:
    // "hw.a" among "hw" and "hw.b" lands on "hw.b".
    if (it == entries_.end() || it->name != name) return std::nullopt;
    const auto first = bytes_.begin() + it->offset;
    return Bytes(first, first + it->size);
  }

 private:
  std::vector<SysctlEntry> entries_;
  Bytes bytes_;
};

// Checks v against the range of the type that tag names, then passes it on in that type. The last
// branch takes whatever is not one of the first three tags as $uint64, so callers must pass one of
// the four.
std::optional<Bytes> encodeInteger(Context& ctx, const Node& v, const Path& path, const std::string& tag) {
  Bytes out;
  const bool isUnsigned = v.isUnsigned();
  if (!v.isInteger()) {
    ctx.fail(path, "expected an integer");
    return std::nullopt;
  }
  const std::uint64_t u = isUnsigned ? v.get<std::uint64_t>() : 0;
  const std::int64_t s = isUnsigned ? 0 : v.get<std::int64_t>();
  // hi is unsigned so that it can hold the uint64 maximum, and a negative s is tested against lo
  // alone, since a conversion would make it huge. With $uint32, -1 fails at lo = 0; with $int32,
  // 2147483648 fails at hi = 2147483647.
  auto fits = [&](std::int64_t lo, std::uint64_t hi) {
    return isUnsigned ? u <= hi : (s >= lo && (s < 0 || static_cast<std::uint64_t>(s) <= hi));
  };
  if (tag == "$int32") {
    if (!fits(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())) {
      ctx.fail(path, "out of range for int32");
      return std::nullopt;
    }
    out = sysctlInteger(static_cast<std::int32_t>(isUnsigned ? static_cast<std::int64_t>(u) : s));
  } else if (tag == "$uint32") {
    if (!fits(0, std::numeric_limits<std::uint32_t>::max())) {
      ctx.fail(path, "out of range for uint32");
      return std::nullopt;
    }
    out = sysctlInteger(static_cast<std::uint32_t>(isUnsigned ? u : static_cast<std::uint64_t>(s)));
  } else if (tag == "$int64") {
    if (!fits(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())) {
      ctx.fail(path, "out of range for int64");
      return std::nullopt;
    }
    out = sysctlInteger(isUnsigned ? static_cast<std::int64_t>(u) : s);
  } else {  // $uint64
    // An unsigned value passes whatever its size; the test turns away negative ones.
    if (!fits(0, std::numeric_limits<std::uint64_t>::max())) {
      ctx.fail(path, "out of range for uint64");
      return std::nullopt;
    }
    out = sysctlInteger(isUnsigned ? u : static_cast<std::uint64_t>(s));
  }
  return out;
}

// The swap record from its parts.
std::optional<Bytes> encodeSwap(Context& ctx, const Node& v, const Path& path) {
  if (!expectKeys(ctx, v, path, {"total", "available", "used", "pageSize", "encrypted"})) return std::nullopt;
  // With amounts kept between 0 and the int64 maximum, the casts to unsigned below keep their
  // values.
  constexpr auto maxI = std::numeric_limits<std::int64_t>::max();
  const auto total = requiredInteger(ctx, v, "total", path, 0, maxI);
  const auto avail = requiredInteger(ctx, v, "available", path, 0, maxI);
  const auto used = requiredInteger(ctx, v, "used", path, 0, maxI);
  const auto page = optionalInteger(ctx, v, "pageSize", path, 0, std::numeric_limits<std::uint32_t>::max());
  const auto enc = optionalBool(ctx, v, "encrypted", path);
  // The readers above record a problem in ctx and carry on, so this test must come before total,
  // avail and used are dereferenced. Left out, pageSize becomes 16384 and encrypted becomes true.
  if (!ctx.error.empty()) return std::nullopt;
  return swapRecord({static_cast<std::uint64_t>(*total), static_cast<std::uint64_t>(*avail),
                     static_cast<std::uint64_t>(*used), static_cast<std::uint32_t>(page.value_or(16384)),
                     enc.value_or(true)});
}

// A bare string or integer gets a default encoding, while an object with one member names its
// encoding by that member's name. An unknown tag or a second member falls through to the error at
// the end.
std::optional<Bytes> encodeEntry(Context& ctx, const Node& v, const Path& path) {
  if (v.isString()) {
    // Stored as the platform stores text: with its terminating zero byte.
    const auto s = v.get<std::string>();
    Bytes out(s.begin(), s.end());
    out.push_back(0);
    return out;
  }
  if (v.isInteger()) {
    // A plain integer takes the 32-bit form when it fits and a 64-bit one otherwise: 2147483647
    // goes out as $int32, -2147483649 as $int64, and an unsigned 2147483648 as $uint64.
    const bool small = v.isUnsigned()
                           ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                           : (v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                              v.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
    if (small) return encodeInteger(ctx, v, path, "$int32");
    return encodeInteger(ctx, v, path, v.isUnsigned() ? "$uint64" : "$int64");
  }
  if (v.isObject() && v.size() == 1) {
    const std::string tag(v.begin()->key());
    const Node& inner = v.begin()->value();
    const Path at = member(path, tag);
    if (tag == "$int32" || tag == "$uint32" || tag == "$int64" || tag == "$uint64")
      return encodeInteger(ctx, inner, at, tag);
    if (tag == "$hex") {
      auto bytes = inner.isString() ? parseHex(inner.get<std::string>()) : std::nullopt;
      if (!bytes) ctx.fail(at, "expected hexadecimal digit pairs");
      return bytes;
    }
    if (tag == "$swap") return encodeSwap(ctx, inner, at);
  }
  ctx.fail(path, "expected a string, an integer, or one of $int32, $uint32, $int64, $uint64, $hex, $swap");
  return std::nullopt;
}

}  // namespace

bool buildSysctl(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "sysctl";
  if (!expectObject(ctx, section, path)) return false;
  // The document gives an object's members in order of their names.
  std::vector<SysctlEntry> entries;
  entries.reserve(section.size());
  Bytes all;
  for (const auto& item : section.items()) {
    auto bytes = encodeEntry(ctx, item.value(), member(path, item.key()));
    if (!bytes) return false;
    // The offset is the buffer's length before this value is appended, so the entry must be made
    // before the insert: "hi" with its zero byte takes 3 bytes at offset 0, and the next value
    // starts at 3.
    entries.push_back({std::string(item.key()), static_cast<std::uint32_t>(all.size()),
                       static_cast<std::uint32_t>(bytes->size())});
    all.insert(all.end(), bytes->begin(), bytes->end());
  }
  // Reached only when every entry was encoded; a failure above leaves out.sysctl as it was.
  out.sysctl = std::make_shared<SimSysctl>(std::move(entries), std::move(all));
  return true;
}

}  // namespace pendra::platform::sim
