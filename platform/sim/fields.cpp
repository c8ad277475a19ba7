#include "platform/sim/fields.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace pendra::platform::sim {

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
  for (const auto& item : j.items()) {
    bool known = false;
    for (const char* a : allowed) known = known || item.key() == a;
    if (!known) return ctx.fail(member(path, item.key()), "unknown member");
  }
  return true;
}

namespace {

enum class Need { required, optional };

// The member when it is there and of the right kind; null otherwise, with a
// problem recorded unless an optional member is simply missing.
const Node* lookup(Context& ctx, const Node& obj, const char* key, const Path& path, Need need,
                   bool (Node::*isKind)() const, const char* expected) {
  const auto it = obj.find(key);
  if (it == obj.end()) {
    if (need == Need::required) ctx.fail(member(path, key), "missing");
    return nullptr;
  }
  if (!((*it).*isKind)()) {
    ctx.fail(member(path, key), expected);
    return nullptr;
  }
  return &*it;
}

std::optional<double> readNumber(Context& ctx, const Node& obj, const char* key, const Path& path,
                                 Need need, double lo, double hi) {
  const Node* it = lookup(ctx, obj, key, path, need, &Node::isNumber, "expected a number");
  if (it == nullptr) return std::nullopt;
  const double v = it->get<double>();
  if (!(v >= lo && v <= hi)) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  return v;
}

std::optional<std::int64_t> readInteger(Context& ctx, const Node& obj, const char* key, const Path& path,
                                        Need need, std::int64_t lo, std::int64_t hi) {
  const Node* it = lookup(ctx, obj, key, path, need, &Node::isInteger, "expected an integer");
  if (it == nullptr) return std::nullopt;
  if (it->isUnsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  const auto v = it->get<std::int64_t>();
  if (v < lo || v > hi) {
    ctx.fail(member(path, key), "out of range");
    return std::nullopt;
  }
  return v;
}

std::optional<std::string> readText(Context& ctx, const Node& obj, const char* key, const Path& path,
                                    Need need) {
  const Node* it = lookup(ctx, obj, key, path, need, &Node::isString, "expected a string");
  if (it == nullptr) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> readBool(Context& ctx, const Node& obj, const char* key, const Path& path,
                             Need need) {
  const Node* it = lookup(ctx, obj, key, path, need, &Node::isBool, "expected true or false");
  if (it == nullptr) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

std::optional<double> requiredNumber(Context& ctx, const Node& obj, const char* key, const Path& path,
                                     double lo, double hi) {
  return readNumber(ctx, obj, key, path, Need::required, lo, hi);
}
std::optional<double> optionalNumber(Context& ctx, const Node& obj, const char* key, const Path& path,
                                     double lo, double hi) {
  return readNumber(ctx, obj, key, path, Need::optional, lo, hi);
}
std::optional<std::int64_t> requiredInteger(Context& ctx, const Node& obj, const char* key, const Path& path,
                                            std::int64_t lo, std::int64_t hi) {
  return readInteger(ctx, obj, key, path, Need::required, lo, hi);
}
std::optional<std::int64_t> optionalInteger(Context& ctx, const Node& obj, const char* key, const Path& path,
                                            std::int64_t lo, std::int64_t hi) {
  return readInteger(ctx, obj, key, path, Need::optional, lo, hi);
}
std::optional<std::string> requiredText(Context& ctx, const Node& obj, const char* key, const Path& path) {
  return readText(ctx, obj, key, path, Need::required);
}
std::optional<std::string> optionalText(Context& ctx, const Node& obj, const char* key, const Path& path) {
  return readText(ctx, obj, key, path, Need::optional);
}
std::optional<bool> requiredBool(Context& ctx, const Node& obj, const char* key, const Path& path) {
  return readBool(ctx, obj, key, path, Need::required);
}
std::optional<bool> optionalBool(Context& ctx, const Node& obj, const char* key, const Path& path) {
  return readBool(ctx, obj, key, path, Need::optional);
}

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
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Value(static_cast<std::int64_t>(u));
      return Value(u);
    }
    case Node::Kind::Float:
      return Value(j.get<double>());
    case Node::Kind::Array: {
      List list;
      for (std::size_t i = 0; i < j.size(); ++i) {
        auto v = readValue(ctx, j[i], element(path, i));
        if (!v) return std::nullopt;
        list.push_back(std::move(*v));
      }
      return Value(std::move(list));
    }
    case Node::Kind::Object: {
      if (j.size() == 1 && j.begin()->key().starts_with("$")) {
        const std::string tag(j.begin()->key());
        const Node& v = j.begin()->value();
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
      for (const auto& item : j.items()) {
        auto v = readValue(ctx, item.value(), member(path, item.key()));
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
