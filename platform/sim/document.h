#pragma once
// The machine description as its builders read it: a compact, read-only
// tree that the JSON parser's events fill in one pass. Members of an object
// are kept sorted by key, so builders see them in one order whatever order
// the file gives. Nodes and text live in the document's own blocks; a node
// is valid while its document lives.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pendra::platform::sim {

class Node {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Boolean; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }
  // Non-negative integers are unsigned, negative ones signed, as the parser gives them.
  bool isUnsigned() const { return kind_ == Kind::Unsigned; }
  bool isInteger() const { return kind_ == Kind::Integer || kind_ == Kind::Unsigned; }
  bool isNumber() const { return isInteger() || kind_ == Kind::Float; }

  // Elements of an array or members of an object; 0 for null, 1 for any other value.
  std::size_t size() const {
    if (isContainer()) return v_.list.count;
    return kind_ == Kind::Null ? 0 : 1;
  }
  bool empty() const { return size() == 0; }
  // The elements or members in order; empty for a plain value.
  const Node* begin() const { return isContainer() ? v_.list.children : nullptr; }
  const Node* end() const { return isContainer() ? v_.list.children + v_.list.count : nullptr; }
  const Node& operator[](std::size_t i) const { return v_.list.children[i]; }

  // The member named `key`, or end() when there is none or this is no object.
  const Node* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  // A member's own name and its value (the node itself).
  std::string_view key() const { return key_; }
  const Node& value() const { return *this; }
  struct Members {
    const Node* first;
    const Node* last;
    const Node* begin() const { return first; }
    const Node* end() const { return last; }
  };
  Members items() const { return {begin(), end()}; }

  std::string_view text() const { return kind_ == Kind::String ? std::string_view(v_.text.data, v_.text.size) : ""; }
  // The value converted as the JSON library converts it; the caller has
  // checked the kind.
  template <typename T>
  T get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::string(text());
    } else if constexpr (std::is_same_v<T, bool>) {
      return kind_ == Kind::Boolean && v_.boolean;
    } else {
      static_assert(std::is_arithmetic_v<T>);
      switch (kind_) {
        case Kind::Integer: return static_cast<T>(v_.integer);
        case Kind::Unsigned: return static_cast<T>(v_.whole);
        case Kind::Float: return static_cast<T>(v_.real);
        default: return T{};
      }
    }
  }

 private:
  friend class DocumentBuilder;
  bool isContainer() const { return kind_ == Kind::Array || kind_ == Kind::Object; }

  std::string_view key_;  // in an object
  union {
    bool boolean;
    std::int64_t integer;
    std::uint64_t whole;
    double real;
    struct {
      const char* data;
      std::size_t size;
    } text;
    struct {
      const Node* children;
      std::size_t count;
    } list;
  } v_{};
  Kind kind_ = Kind::Null;
};

// Where a document's nodes and text live: large blocks, never moved.
class Arena {
 public:
  void* allocate(std::size_t bytes, std::size_t alignment);
  std::string_view copy(std::string_view text);

 private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Document {
  Arena arena;
  Node root;
};

// Parses `text` into `doc`. On a problem, the message: where (the path of
// the value being read) and what. Refuses nesting deeper than `maxDepth`, a
// member given twice in one object and null anywhere.
std::string parseDocument(std::string_view text, std::size_t maxDepth, Document& doc);

}  // namespace pendra::platform::sim
