/*
 * Turns nodes of the parsed description into checked C++ values and names the place of whatever
 * does not fit. Paths are linked on the stack as reading descends, and spelled out once
 * Context::fail has a problem to record. The header's inline readers look a member up and hand it
 * to the `present` functions, which check its kind before its range, while readValue walks a whole
 * subtree by recursion. A failed check returns false or nullopt and leaves its reason in the
 * shared Context.
 */
#include "platform/sim/fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace pendra::platform::sim {

// The key is kept as a view and the parent as a pointer, so both must outlive the returned path.
Path member(const Path& parent, std::string_view key) {
  Path p;
  p.parent_ = &parent;
  p.key_ = key;
  return p;
}

Path element(const Path& parent, std::size_t index) {
  Path p;
  p.parent_ = &parent;
  p.index_ = index;
  p.isElement_ = true;
  return p;
}

// Recursion reaches the root first, so the text grows from left to right: "hid", then
// "hid.sensors", "hid.sensors[3]" and "hid.sensors[3].celsius".
std::string Path::str() const {
  std::string s = parent_ != nullptr ? parent_->str() : std::string();
  if (isElement_) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, index_).ptr;
    s.append(1, '[').append(digits, end).append(1, ']');
  } else if (s.empty()) {
    s = key_;
  } else {
    s.append(1, '.').append(key_);
  }
  return s;
}

// Later problems are dropped before their path is spelled out. A problem at the root has an empty
// path, so its message stands alone without a colon.
bool Context::fail(const Path& path, const std::string& message) {
  if (error.empty()) {
    const std::string at = path.str();
    error = at.empty() ? message : at + ": " + message;
  }
  return false;
}

bool expectObject(Context& ctx, const Node& j, const Path& path) {
  return j.isObject() || ctx.fail(path, "expected an object");
}

bool expectArray(Context& ctx, const Node& j, const Path& path) {
  return j.isArray() || ctx.fail(path, "expected an array");
}

bool expectKeys(Context& ctx, const Node& j, const Path& path,
                std::initializer_list<const char*> allowed) {
  if (!expectObject(ctx, j, path)) return false;
  // Members come sorted by key, so with several unknown ones the first in key order is reported,
  // not the first in the file.
  for (const auto& item : j.items()) {
    const bool known = std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return item.key() == a; });
    if (!known) return ctx.fail(member(path, item.key()), "unknown member");
  }
  return true;
}

namespace present {

bool missing(Context& ctx, const char* key, const Path& path) { return ctx.fail(member(path, key), "missing"); }

std::optional<double> number(Context& ctx, const Node& v, const char* key, const Path& path, double lo, double hi) {
  if (!v.isNumber()) {
    ctx.fail(member(path, key), "expected a number");
    return std::nullopt;
  }
  const double d = v.get<double>();
  // Both bounds are inclusive. Written as a negation so that NaN, for which each comparison is
  // false, is refused too.
  if (!(d >= lo && d <= hi)) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  return d;
}

std::optional<std::int64_t> integer(Context& ctx, const Node& v, const char* key, const Path& path,
                                    std::int64_t lo, std::int64_t hi) {
  if (!v.isInteger()) {
    ctx.fail(member(path, key), "expected an integer");
    return std::nullopt;
  }
  // Must come before the conversion: 2^63 would turn into the lowest negative number and could
  // then pass a range that starts there.
  if (v.isUnsigned() &&
      v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  const auto n = v.get<std::int64_t>();
  if (n < lo || n > hi) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  return n;
}

std::optional<std::string> text(Context& ctx, const Node& v, const char* key, const Path& path) {
  if (!v.isString()) {
    ctx.fail(member(path, key), "expected a string");
    return std::nullopt;
  }
  return v.get<std::string>();
}

std::optional<bool> boolean(Context& ctx, const Node& v, const char* key, const Path& path) {
  if (!v.isBool()) {
    ctx.fail(member(path, key), "expected true or false");
    return std::nullopt;
  }
  return v.get<bool>();
}

}  // namespace present

std::optional<Value> readValue(Context& ctx, const Node& j, const Path& path) {
  switch (j.kind()) {
    case Node::Kind::String:
      return Value(j.get<std::string>());
    case Node::Kind::Boolean:
      return Value(j.get<bool>());
    case Node::Kind::Integer:
      return Value(j.get<std::int64_t>());
    case Node::Kind::Unsigned: {
      const auto u = j.get<std::uint64_t>();
      // A plain 5 arrives as unsigned but becomes a signed value; from 2^63 up the number no
      // longer fits and stays unsigned.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case Node::Kind::Float:
      return Value(j.get<double>());
    case Node::Kind::Array: {
      List list;
      list.reserve(j.size());
      for (std::size_t i = 0; i < j.size(); ++i) {
        auto v = readValue(ctx, j[i], element(path, i));
        if (!v) return std::nullopt;
        list.push_back(std::move(*v));
      }
      return Value(std::move(list));
    }
    case Node::Kind::Object: {
      // A lone "$" key is always read as a tag, so a misspelled one is a problem, not a
      // dictionary. With a second member beside it, the object is an ordinary dictionary.
      if (j.size() == 1 && j.begin()->key().starts_with("$")) {
        const std::string tag(j.begin()->key());
        const Node& v = j.begin()->value();
        // `at` views the characters of `tag`, which therefore has to stay in scope as long as it
        // does.
        const Path at = member(path, tag);
        if (tag == "$uint") {
          if (!v.isUnsigned() && !(v.isInteger() && v.get<std::int64_t>() >= 0)) {
            ctx.fail(at, "expected a non-negative integer");
            return std::nullopt;
          }
          return Value(v.get<std::uint64_t>());
        }
        if (tag == "$int") {
          if (!v.isInteger() ||
              (v.isUnsigned() &&
               v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
            ctx.fail(at, "expected a signed 64-bit integer");
            return std::nullopt;
          }
          return Value(v.get<std::int64_t>());
        }
        if (tag == "$double") {
          if (!v.isNumber()) {
            ctx.fail(at, "expected a number");
            return std::nullopt;
          }
          // Integers are accepted here, so {"$double": 5} gives 5.0 where a plain 5 would give a
          // signed integer.
          return Value(v.get<double>());
        }
        if (tag == "$data") {
          auto bytes = v.isString() ? parseHex(v.get<std::string>()) : std::nullopt;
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
      dict.entries.reserve(j.size());
      for (const auto& item : j.items()) {
        auto v = readValue(ctx, item.value(), member(path, item.key()));
        // One bad member discards the whole dictionary, and the nullopt passes up through every
        // enclosing level.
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
