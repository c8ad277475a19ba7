/*
 * Checks the shape of JSON nodes and turns them into typed values, keeping the first problem in
 * the Context that is passed along. The expect functions answer true or false. The read functions
 * answer an empty optional for a problem, and also for an optional member that is missing, so
 * ctx.error is what tells the two apart. Paths grow as the code descends, so a problem names its
 * exact place. readValue calls itself for arrays and objects and hands "$data" text to parseHex,
 * which records nothing itself and leaves that to its caller.
 */
#include "platform/sim/context.h"

#include <cmath>
#include <limits>

namespace pendra::platform::sim {

// Once error is set, later calls leave it alone and still return false, so the problem met first
// is the one reported. With an empty path the message stands alone, without a leading colon.
bool Context::fail(const std::string& path, const std::string& message) {
  if (error.empty()) error = path.empty() ? message : path + ": " + message;
  return false;
}

bool expectObject(Context& ctx, const json& j, const std::string& path) {
  return j.is_object() || ctx.fail(path, "expected an object");
}

bool expectArray(Context& ctx, const json& j, const std::string& path) {
  return j.is_array() || ctx.fail(path, "expected an array");
}

// Refuses members outside the list; a listed member that is missing passes here and is left to the
// readers. The object check must come first because items() would also walk an array or a plain
// value.
bool expectKeys(Context& ctx, const json& j, const std::string& path,
                std::initializer_list<const char*> allowed) {
  if (!expectObject(ctx, j, path)) return false;
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || item.key() == a;
    if (!known) return ctx.fail(path.empty() ? item.key() : path + "." + item.key(), "unknown member");
  }
  return true;
}

namespace {
std::string member(const std::string& path, const char* key) { return path.empty() ? key : path + "." + key; }
}  // namespace

std::optional<double> readNumber(Context& ctx, const json& obj, const char* key, const std::string& path,
                                 bool required, double lo, double hi) {
  // On a node that is not an object, find returns end(), so a required member is then reported as
  // missing.
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) ctx.fail(member(path, key), "missing");
    return std::nullopt;
  }
  if (!it->is_number()) {
    ctx.fail(member(path, key), "expected a number");
    return std::nullopt;
  }
  const double v = it->get<double>();
  // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused too.
  // Both bounds are included.
  if (!(v >= lo && v <= hi)) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> readInteger(Context& ctx, const json& obj, const char* key, const std::string& path,
                                        bool required, std::int64_t lo, std::int64_t hi) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) ctx.fail(member(path, key), "missing");
    return std::nullopt;
  }
  // Compared as unsigned before the cast, so a number too large for int64 does not turn negative
  // first. With lo 1 and hi 100, 200 fails the first test and 0 the second.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    // The parser types every non-negative integer as unsigned, so the lower
    // bound matters here too.
    if (u > static_cast<std::uint64_t>(hi) || static_cast<std::int64_t>(u) < lo) {
      ctx.fail(member(path, key), "out of range");
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  // Unsigned numbers have returned above, so what passes here is a signed integer. A number
  // written with a fraction, even 5.0, is stored as a float and refused.
  if (!it->is_number_integer()) {
    ctx.fail(member(path, key), "expected an integer");
    return std::nullopt;
  }
  const auto v = it->get<std::int64_t>();
  if (v < lo || v > hi) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> readText(Context& ctx, const json& obj, const char* key, const std::string& path,
                                    bool required) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) ctx.fail(member(path, key), "missing");
    return std::nullopt;
  }
  if (!it->is_string()) {
    ctx.fail(member(path, key), "expected a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<bool> readBool(Context& ctx, const json& obj, const char* key, const std::string& path,
                             bool required) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (required) ctx.fail(member(path, key), "missing");
    return std::nullopt;
  }
  if (!it->is_boolean()) {
    ctx.fail(member(path, key), "expected true or false");
    return std::nullopt;
  }
  return it->get<bool>();
}

// Empty input gives an empty byte list, which is a success; only an odd length or a character that
// is not a hex digit gives no result.
std::optional<Bytes> parseHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high half: "1F" gives 1 * 16 + 15 = 31.
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<Value> readValue(Context& ctx, const json& j, const std::string& path) {
  switch (j.type()) {
    case json::value_t::string:
      return Value(j.get<std::string>());
    case json::value_t::boolean:
      return Value(j.get<bool>());
    case json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    // Plain integers become signed whenever they fit, so 5 is a signed 5; only numbers above the
    // int64 maximum keep the unsigned kind.
    case json::value_t::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case json::value_t::number_float:
      return Value(j.get<double>());
    case json::value_t::array: {
      List list;
      for (std::size_t i = 0; i < j.size(); ++i) {
        auto v = readValue(ctx, j[i], path + "[" + std::to_string(i) + "]");
        // One bad element drops the whole list; its problem was already recorded, with its index
        // in the path, by the inner call.
        if (!v) return std::nullopt;
        list.push_back(std::move(*v));
      }
      return Value(std::move(list));
    }
    case json::value_t::object: {
      // Only a lone member starting with "$" is a tag. An object with a "$int" member and a second
      // one is read as an ordinary dictionary.
      if (j.size() == 1 && j.begin().key().starts_with("$")) {
        const std::string tag = j.begin().key();
        const json& v = j.begin().value();
        const std::string at = path + "." + tag;
        if (tag == "$uint") {
          if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
            ctx.fail(at, "expected a non-negative integer");
            return std::nullopt;
          }
          return Value(v.get<std::uint64_t>());
        }
        if (tag == "$int") {
          // is_number_integer is true for unsigned numbers as well, so those above the int64
          // maximum need their own test before the conversion.
          if (!v.is_number_integer() ||
              (v.is_number_unsigned() &&
               v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            ctx.fail(at, "expected a signed 64-bit integer");
            return std::nullopt;
          }
          return Value(v.get<std::int64_t>());
        }
        if (tag == "$double") {
          if (!v.is_number()) {
            ctx.fail(at, "expected a number");
            return std::nullopt;
          }
          return Value(v.get<double>());
        }
        if (tag == "$data") {
          auto bytes = v.is_string() ? parseHex(v.get<std::string>()) : std::nullopt;
          if (!bytes) {
            ctx.fail(at, "expected hexadecimal digit pairs");
            return std::nullopt;
          }
          return Value(std::move(*bytes));
        }
        ctx.fail(at, "unknown value tag");
        return std::nullopt;
      }
      Dict dict;
      // nlohmann::json keeps object members sorted by key, so the entries come out in key order,
      // not in the order they were written.
      for (const auto& item : j.items()) {
        auto v = readValue(ctx, item.value(), path + "." + item.key());
        if (!v) return std::nullopt;
        dict.entries.emplace_back(item.key(), std::move(*v));
      }
      return Value(std::move(dict));
    }
    default:
      ctx.fail(path, "null is not a value");
      return std::nullopt;
  }
}

}  // namespace pendra::platform::sim
