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

  Kind kind() const { return static_cast<Kind>(keyKind_ & 0xFF); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Boolean; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }
  // Non-negative integers are unsigned, negative ones signed, as the parser gives them.
  bool isUnsigned() const { return kind() == Kind::Unsigned; }
  bool isInteger() const { return kind() == Kind::Integer || kind() == Kind::Unsigned; }
  bool isNumber() const { return isInteger() || kind() == Kind::Float; }

  // Elements of an array or members of an object; 0 for null, 1 for any other value.
  std::size_t size() const {
    if (isContainer()) return size_;
    return isNull() ? 0 : 1;
  }
  bool empty() const { return size() == 0; }
  // The elements or members in order; empty for a plain value.
  const Node* begin() const { return isContainer() ? v_.children : nullptr; }
  const Node* end() const { return isContainer() ? v_.children + size_ : nullptr; }
  const Node& operator[](std::size_t i) const { return v_.children[i]; }

  // The member named `key`, or end() when there is none or this is no object.
  const Node* find(std::string_view key) const { return isObject() && size_ != 0 ? search(key) : end(); }
  bool contains(std::string_view key) const { return find(key) != end(); }
  // A member's own name and its value (the node itself).
  std::string_view key() const { return {key_, keyKind_ >> 8}; }
  const Node& value() const { return *this; }
  struct Members {
    const Node* first;
    const Node* last;
    const Node* begin() const { return first; }
    const Node* end() const { return last; }
  };
  Members items() const { return {begin(), end()}; }

  std::string_view text() const { return isString() ? std::string_view(v_.text, size_) : ""; }
  // The value converted as the JSON library converts it; the caller has
  // checked the kind.
  template <typename T>
  T get() const {
    if constexpr (std::is_same_v<T, std::string>) {
      return std::string(text());
    } else if constexpr (std::is_same_v<T, bool>) {
      return isBool() && v_.boolean;
    } else {
      static_assert(std::is_arithmetic_v<T>);
      switch (kind()) {
        case Kind::Integer: return static_cast<T>(v_.integer);
        case Kind::Unsigned: return static_cast<T>(v_.whole);
        case Kind::Float: return static_cast<T>(v_.real);
        default: return T{};
      }
    }
  }

 private:
  friend class DocumentBuilder;
  bool isContainer() const { return isArray() || isObject(); }
  const Node* search(std::string_view key) const;
  void setKey(std::string_view key) {
    key_ = key.data();
    keyKind_ = static_cast<std::uint32_t>(key.size()) << 8 | (keyKind_ & 0xFF);
  }

  // A node is 24 bytes: a description may hold millions of them.
  const char* key_ = nullptr;  // in an object
  union {
    bool boolean;
    std::int64_t integer;
    std::uint64_t whole;
    double real;
    const char* text;
    const Node* children;
  } v_{};
  std::uint32_t size_ = 0;     // of the text, or the count of children
  std::uint32_t keyKind_ = 0;  // the key's length above the kind's byte
};

// Where a document's nodes and text live: large blocks, never moved.
class Arena {
 public:
  // `alignment` is a power of two.
  void* allocate(std::size_t bytes, std::size_t alignment) {
    const std::size_t pad = (alignment - (reinterpret_cast<std::uintptr_t>(next_) & (alignment - 1))) & (alignment - 1);
    if (next_ == nullptr || pad + bytes > left_) return allocateInBlock(bytes, alignment);
    std::byte* at = next_ + pad;
    next_ = at + bytes;
    left_ -= pad + bytes;
    return at;
  }
  std::string_view copy(std::string_view text);

 private:
  void* allocateInBlock(std::size_t bytes, std::size_t alignment);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Document {
  Arena arena;
  std::vector<std::vector<Node>> stacks;  // holding the longest arrays and widest objects
  Node root;
};

// The longest text a document holds: a key's length has 24 bits.
constexpr std::size_t kMaxDocumentBytes = (1u << 24) - 1;

// Parses `text` into `doc`. On a problem, the message: where (the path of
// the value being read) and what. Refuses text longer than
// kMaxDocumentBytes, nesting deeper than `maxDepth`, a member given twice in
// one object and null anywhere.
std::string parseDocument(std::string_view text, std::size_t maxDepth, Document& doc);

}  // namespace pendra::platform::sim
