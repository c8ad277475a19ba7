#include "platform/sim/document.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/sim/fields.h"

namespace pendra::platform::sim {

const Node* Node::search(std::string_view key) const {
  // Most objects have a few members: a scan costs less than a search.
  if (size_ <= 4) {
    for (const Node* m = begin(); m != end(); ++m)
      if (m->key() == key) return m;
    return end();
  }
  const Node* it = std::lower_bound(begin(), end(), key, [](const Node& n, std::string_view k) { return n.key() < k; });
  return it != end() && it->key() == key ? it : end();
}

void* Arena::allocateInBlock(std::size_t bytes, std::size_t alignment) {
  constexpr std::size_t kBlock = 1u << 20;
  // A request larger than a block gets a block of its own.
  const std::size_t size = std::max(kBlock, bytes + alignment);
  blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[size]));  // not zeroed: every byte is written before it is read
  next_ = blocks_.back().get();
  left_ = size;
  return allocate(bytes, alignment);
}

std::string_view Arena::copy(std::string_view text) {
  if (text.empty()) return {};
  auto* at = static_cast<char*>(allocate(text.size(), 1));
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

// Fills the tree from the parser's events and refuses, naming the path,
// nesting beyond the limit, a member given twice in one object, and null
// anywhere. The children of every open container wait on one stack and move
// into the arena in one piece when it closes (a long array's stay where they
// are, the document keeping the stack), so every event costs the same
// whatever the size of the arrays around it.
class DocumentBuilder final : public nlohmann::json::json_sax_t {
 public:
  DocumentBuilder(Document& doc, std::size_t maxDepth, std::size_t textBytes)
      : doc_(doc), arena_(doc.arena), maxDepth_(maxDepth) {
    // Each value takes a byte and a separator, so the stack never grows past
    // this and never moves; pages it does not reach are never touched.
    pending_.reserve(textBytes / 2 + 1);
  }

  bool null() override { return refuse("null is not a value"); }
  bool boolean(bool v) override {
    place(Node::Kind::Boolean).v_.boolean = v;
    return true;
  }
  bool number_integer(number_integer_t v) override {
    place(Node::Kind::Integer).v_.integer = v;
    return true;
  }
  bool number_unsigned(number_unsigned_t v) override {
    place(Node::Kind::Unsigned).v_.whole = v;
    return true;
  }
  bool number_float(number_float_t v, const string_t& /*text*/) override {
    place(Node::Kind::Float).v_.real = v;
    return true;
  }
  bool string(string_t& v) override {
    const std::string_view text = arena_.copy(v);
    Node& n = place(Node::Kind::String);
    n.v_.text = text.data();
    n.size_ = static_cast<std::uint32_t>(text.size());
    return true;
  }
  bool binary(binary_t& /*v*/) override { return refuse("not JSON"); }  // only binary formats give these
  bool start_object(std::size_t /*elements*/) override { return open(Node::Kind::Object); }
  bool start_array(std::size_t /*elements*/) override { return open(Node::Kind::Array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.key = arena_.copy(k);
    if (given(f)) return refuse("given twice");
    return true;
  }
  bool parse_error(std::size_t byte, const std::string& /*token*/, const nlohmann::detail::exception& e) override {
    // A number too large for a double is the parser's one range error.
    error = dynamic_cast<const nlohmann::json::out_of_range*>(&e) != nullptr
                ? "not usable JSON (a number out of range)"
                : "not valid JSON (at byte " + std::to_string(byte) + ")";
    return false;
  }

  Node root;
  std::string error;

 private:
  struct Frame {
    Node::Kind kind;
    std::size_t start;      // where its children begin on the stack
    std::string_view key;   // of the member being read, in an object
    // Once an object is too wide to search its keys one by one: its
    // members by the hash of their keys (open addressing), each slot the
    // top half of the hash over the member's place on the stack.
    std::vector<std::uint64_t> slots;
  };
  static constexpr std::size_t kLinearKeys = 16;
  static constexpr std::uint64_t kFree = UINT64_MAX;

  bool given(Frame& f) {
    const std::size_t count = pending_.size() - f.start;
    if (f.slots.empty() && count < kLinearKeys) {
      for (std::size_t i = f.start; i < pending_.size(); ++i)
        if (pending_[i].key() == f.key) return true;
      return false;
    }
    // At most half full, so a search ends soon at a free slot.
    if (2 * (count + 1) > f.slots.size()) {
      f.slots.assign(std::max<std::size_t>(4 * kLinearKeys, 2 * f.slots.size()), kFree);
      for (std::size_t i = f.start; i < pending_.size(); ++i) find(f, pending_[i].key(), i);
    }
    return find(f, f.key, pending_.size());  // where the member will be placed
  }

  // Whether `key` is in the table; if not, it is added, placed at `at`.
  bool find(Frame& f, std::string_view key, std::size_t at) {
    const std::uint64_t hash = std::hash<std::string_view>{}(key);
    const std::uint64_t tag = hash & ~std::uint64_t{UINT32_MAX};
    const std::size_t mask = f.slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = f.slots[i];
      if (slot == kFree) {
        f.slots[i] = tag | at;
        return false;
      }
      if ((slot & ~std::uint64_t{UINT32_MAX}) == tag && pending_[slot & UINT32_MAX].key() == key) return true;
    }
  }

  bool open(Node::Kind kind) {
    if (frames_.size() >= maxDepth_) return refuse("nested deeper than " + std::to_string(maxDepth_) + " levels");
    frames_.push_back(Frame{kind, pending_.size(), {}, {}});
    return true;
  }

  bool close() {
    const Frame& f = frames_.back();
    const Node::Kind kind = f.kind;
    const std::size_t count = pending_.size() - f.start;
    Node* children = nullptr;
    if (count >= kKeptInPlace && f.start <= count / 8) {
      children = keepStack(f.start);
    } else if (count > 0) {
      children = static_cast<Node*>(arena_.allocate(count * sizeof(Node), alignof(Node)));
      std::uninitialized_copy(pending_.begin() + static_cast<std::ptrdiff_t>(f.start), pending_.end(), children);
    }
    if (kind == Node::Kind::Object && count > 1)
      std::sort(children, children + count, [](const Node& a, const Node& b) { return a.key() < b.key(); });
    pending_.resize(f.start);
    frames_.pop_back();
    Node& n = place(kind);
    n.v_.children = children;
    n.size_ = static_cast<std::uint32_t>(count);
    return true;
  }

  // A long array or a wide object stays where it was read: the document
  // keeps the stack, and the few nodes below its children start a new one.
  // Those already kept are values the new stack will never hold.
  static constexpr std::size_t kKeptInPlace = 4096;
  Node* keepStack(std::size_t start) {
    std::vector<Node> next;
    next.reserve(std::max(pending_.capacity() - (pending_.size() - start), 2 * start + 1));
    next.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
    doc_.stacks.push_back(std::move(pending_));
    pending_ = std::move(next);
    return doc_.stacks.back().data() + start;
  }

  // The next value of the open container (or the root), of this kind,
  // for the caller to fill in: built where it stays.
  Node& place(Node::Kind kind) {
    if (frames_.empty()) {
      root.keyKind_ = static_cast<std::uint32_t>(kind);
      return root;
    }
    Node& n = pending_.emplace_back();
    n.keyKind_ = static_cast<std::uint32_t>(kind);
    if (Frame& f = frames_.back(); f.kind == Node::Kind::Object) {
      n.setKey(f.key);
      f.key = {};
    }
    return n;
  }

  bool refuse(const std::string& message) {
    // The element being read is the one after those already placed.
    std::vector<Path> path(1);
    path.reserve(frames_.size() + 1);  // each links to the one before it
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      const std::size_t placed = (i + 1 < frames_.size() ? frames_[i + 1].start : pending_.size()) - f.start;
      if (f.kind == Node::Kind::Object) {
        if (!f.key.empty()) path.push_back(member(path.back(), f.key));
      } else {
        path.push_back(element(path.back(), placed));
      }
    }
    const std::string at = path.back().str();
    error = at.empty() ? message : at + ": " + message;
    return false;
  }

  Document& doc_;
  Arena& arena_;
  std::size_t maxDepth_;
  std::vector<Frame> frames_;
  std::vector<Node> pending_;
};

std::string parseDocument(std::string_view text, std::size_t maxDepth, Document& doc) {
  if (text.size() > kMaxDocumentBytes) return "larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
  DocumentBuilder builder(doc, maxDepth, text.size());
  const bool parsed = nlohmann::json::sax_parse(text, &builder);
  if (!parsed && builder.error.empty()) builder.error = "not valid JSON";
  if (!builder.error.empty()) return builder.error;
  doc.root = builder.root;
  return {};
}

}  // namespace pendra::platform::sim
