// The I/O Registry as far as it was walked: the lookups by class with the
// entries they found, the entries' properties and their children. The
// description rebuilds the tree from them: an entry found by a lookup takes
// that class (the first, others as classes it conforms to), one only ever
// reached as a child is a plain registry entry, and the roots come in the
// order the lookups found them.

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

// The class of an entry no lookup named: the one every entry is.
constexpr const char* kPlainEntry = "IORegistryEntry";

class RecordingRegistry final : public Registry {
 public:
  RecordingRegistry(std::shared_ptr<Registry> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override {
    std::lock_guard lock(mutex_);
    for (const auto& [name, found] : lookups_)
      if (name == className) return found;
    auto found = inner_->matchingServices(className);
    lookups_.emplace_back(std::string(className), found);
    return found;
  }
  std::optional<Dict> properties(EntryId entry) override {
    std::lock_guard lock(mutex_);
    if (const auto it = all_.find(entry); it != all_.end()) return it->second;
    auto d = inner_->properties(entry);
    if (d) d = cleaned(std::move(*d));
    all_.emplace(entry, d);
    return d;
  }
  std::optional<Value> property(EntryId entry, std::string_view key) override {
    std::lock_guard lock(mutex_);
    const auto k = std::make_pair(entry, std::string(key));
    if (const auto it = one_.find(k); it != one_.end()) return it->second;
    auto v = inner_->property(entry, key);
    if (v) {
      // Redacted as it would be inside the entry's dictionary.
      Dict d;
      d.entries.emplace_back(std::string(key), std::move(*v));
      d = cleaned(std::move(d));
      const Value* kept = d.find(toValidUtf8(key));
      v = kept != nullptr ? std::optional<Value>(*kept) : std::nullopt;
    }
    one_.emplace(k, v);
    return v;
  }
  std::optional<std::vector<EntryId>> children(EntryId entry, std::string_view plane) override {
    std::lock_guard lock(mutex_);
    const auto k = std::make_pair(entry, std::string(plane));
    if (const auto it = children_.find(k); it != children_.end()) return it->second;
    auto c = inner_->children(entry, plane);
    // The simulated registry hangs children in the service plane only.
    if (plane != registry::kServicePlane) c = std::vector<EntryId>{};
    children_.emplace(k, c);
    return c;
  }

  bool write(ojson& out, std::string& error);

 private:
  Dict cleaned(Dict d) {
    auto v = redactor_->value(Value(std::move(d)));
    return v && v->isDict() ? *v->asDict() : Dict{};
  }

  std::mutex mutex_;
  std::shared_ptr<Registry> inner_;
  std::shared_ptr<Redactor> redactor_;
  std::vector<std::pair<std::string, std::optional<std::vector<EntryId>>>> lookups_;
  std::map<EntryId, std::optional<Dict>> all_;
  std::map<std::pair<EntryId, std::string>, std::optional<Value>> one_;
  std::map<std::pair<EntryId, std::string>, std::optional<std::vector<EntryId>>> children_;
};

bool RecordingRegistry::write(ojson& out, std::string& error) {
  std::lock_guard lock(mutex_);
  const bool anyLookup =
      std::any_of(lookups_.begin(), lookups_.end(), [](const auto& l) { return l.second.has_value(); });
  if (!anyLookup) return true;  // without the section every lookup fails

  // Every entry seen, in the order the lookups list them: each lookup's
  // entries keep their order, one not seen before goes after the entry
  // before it in that lookup.
  std::vector<EntryId> order;
  std::map<EntryId, std::vector<std::string>> classes;
  for (const auto& [name, found] : lookups_) {
    if (!found) continue;
    std::size_t at = 0;
    for (const EntryId id : *found) {
      auto& c = classes[id];
      if (std::find(c.begin(), c.end(), name) == c.end()) c.push_back(name);
      const auto it = std::find(order.begin(), order.end(), id);
      if (it == order.end()) {
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(at, order.size())), id);
        ++at;
      } else {
        at = static_cast<std::size_t>(it - order.begin()) + 1;
      }
    }
  }
  // Parents from the children lists; an entry keeps the first parent that listed it.
  std::map<EntryId, EntryId> parent;
  std::map<EntryId, std::vector<EntryId>> kids;
  for (const auto& [k, list] : children_) {
    if (!list || k.second != registry::kServicePlane) continue;
    for (const EntryId child : *list) {
      if (child == k.first || parent.contains(child)) continue;
      // A child that is its parent's ancestor would close a loop: left where it is.
      bool loop = false;
      for (auto p = parent.find(k.first); p != parent.end() && !loop; p = parent.find(p->second)) loop = p->second == child;
      if (loop) continue;
      parent[child] = k.first;
      kids[k.first].push_back(child);
    }
  }
  for (const auto& [id, list] : kids) {
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    for (const EntryId c : list)
      if (std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
  }

  std::set<EntryId> placed;
  std::function<ojson(EntryId, std::size_t)> entry = [&](EntryId id, std::size_t depth) -> ojson {
    placed.insert(id);
    ojson e = ojson::object();
    const auto c = classes.find(id);
    const bool named = c != classes.end() && !c->second.empty() && !c->second.front().empty();
    e["class"] = named ? toValidUtf8(c->second.front()) : kPlainEntry;
    if (named && c->second.size() > 1) {
      ojson also = ojson::array();
      for (std::size_t i = 1; i < c->second.size(); ++i) also.push_back(toValidUtf8(c->second[i]));
      e["conformsTo"] = std::move(also);
    }
    Dict props;
    if (const auto a = all_.find(id); a != all_.end() && a->second) props = *a->second;
    for (const auto& [k, v] : one_) {
      if (k.first == id && v && props.find(toValidUtf8(k.second)) == nullptr) props.set(toValidUtf8(k.second), *v);
    }
    if (!props.empty()) e["properties"] = valueJson(Value(std::move(props)));
    if (const auto k = kids.find(id); k != kids.end() && depth < 8) {
      ojson list = ojson::array();
      for (const EntryId child : k->second) list.push_back(entry(child, depth + 1));
      e["children"] = std::move(list);
    }
    return e;
  };
  ojson roots = ojson::array();
  for (const EntryId id : order) {
    if (parent.contains(id) || placed.contains(id)) continue;
    roots.push_back(entry(id, 0));
  }
  (void)error;
  out = std::move(roots);
  return true;
}

}  // namespace

Section recordRegistry(Platform& p, std::shared_ptr<Redactor> r) {
  auto rec = std::make_shared<RecordingRegistry>(p.registry, std::move(r));
  p.registry = rec;
  return {"registry", [rec](const DescribeOptions&, ojson& out, std::string& error) { return rec->write(out, error); }};
}

}  // namespace pendra::platform::record
