#pragma once
// A property value as the platform hands it over. The kind is kept (signed
// versus unsigned integer, floating point, ...) because callers branch on it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pendra::platform {

struct Value;

// Whether a double converts to a 64-bit integer without leaving its range,
// once cut toward zero: 2^63 and 2^64 are exact doubles, their neighbours
// below are the largest that fit. NaN fits neither.
constexpr bool fitsInt64(double v) { return v >= -0x1p63 && v < 0x1p63; }
constexpr bool fitsUint64(double v) { return v > -1.0 && v < 0x1p64; }

using List = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// Text-keyed dictionary; keeps the order it was built in.
struct Dict {
  std::vector<std::pair<std::string, Value>> entries;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  void set(std::string key, Value value);
  // Defined below, once Value is complete: clang instantiates the pair here.
  bool empty() const;
  std::size_t size() const;
};

struct Value {
  std::variant<std::int64_t, std::uint64_t, double, bool, std::string, Bytes, List, Dict> data;

  Value() : data(std::int64_t{0}) {}
  // Implicit on purpose: values in tests and backends read like literals.
  Value(std::int64_t v) : data(v) {}
  Value(int v) : data(std::int64_t{v}) {}
  Value(std::uint64_t v) : data(v) {}
  Value(double v) : data(v) {}
  Value(bool v) : data(v) {}
  Value(std::string v) : data(std::move(v)) {}
  Value(const char* v) : data(std::string(v)) {}
  Value(Bytes v) : data(std::move(v)) {}
  Value(List v) : data(std::move(v)) {}
  Value(Dict v) : data(std::move(v)) {}

  bool isSigned() const { return std::holds_alternative<std::int64_t>(data); }
  bool isUnsigned() const { return std::holds_alternative<std::uint64_t>(data); }
  bool isDouble() const { return std::holds_alternative<double>(data); }
  bool isNumber() const { return isSigned() || isUnsigned() || isDouble(); }
  bool isBool() const { return std::holds_alternative<bool>(data); }
  bool isText() const { return std::holds_alternative<std::string>(data); }
  bool isBytes() const { return std::holds_alternative<Bytes>(data); }
  bool isList() const { return std::holds_alternative<List>(data); }
  bool isDict() const { return std::holds_alternative<Dict>(data); }

  const std::int64_t* asSigned() const { return std::get_if<std::int64_t>(&data); }
  const std::uint64_t* asUnsigned() const { return std::get_if<std::uint64_t>(&data); }
  const double* asDouble() const { return std::get_if<double>(&data); }
  const bool* asBool() const { return std::get_if<bool>(&data); }
  const std::string* asText() const { return std::get_if<std::string>(&data); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&data); }
  const List* asList() const { return std::get_if<List>(&data); }
  const Dict* asDict() const { return std::get_if<Dict>(&data); }
};

inline bool Dict::empty() const { return entries.empty(); }
inline std::size_t Dict::size() const { return entries.size(); }

}  // namespace pendra::platform
