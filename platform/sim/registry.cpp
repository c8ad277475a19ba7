// The description's "registry" section: a tree of entries, each with a class
// name, the classes it also conforms to, typed properties and children.
// A property may be a counter that grows with the machine's elapsed time.

#include <limits>

#include "platform/sim/counter.h"
#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// Turns the nested entry descriptions into one flat list and serves lookups on it. buildRegistry
// walks the section through readEntry, which numbers entries depth-first, while readProperties
// splits a property tree into fixed values and counters. SimRegistry then answers by id: a
// properties call copies the stored dictionary and overwrites the counter slots with values for
// the current elapsed time. Parents refer to children by id, so the list must keep its order once
// ids are handed out.
enum class CounterKind { Unsigned, Signed, Double };

// A property somewhere below an entry's properties whose value is a counter.
struct CounterProperty {
  // For a counter Bytes inside a dictionary Stats this is {Stats, Bytes}; it is never empty, since
  // readProperties appends the property's own key before recording it.
  std::vector<std::string> path;  // keys from the top-level dictionary down
  Counter counter;
  CounterKind kind = CounterKind::Unsigned;
};

struct Entry {
  std::string className;
  std::vector<std::string> conformsTo;
  Dict properties;
  std::vector<CounterProperty> counters;
  std::vector<EntryId> children;
};

// Start 100 at 2.5 per second gives 107.5 after 3 seconds for the Double kind, which keeps the
// fraction; the integer kinds drop any fraction in the cast.
Value counterValue(const CounterProperty& c, double elapsed) {
  switch (c.kind) {
    case CounterKind::Double: {
      const double v = c.counter.start + c.counter.perSecond * elapsed;
      return Value(v > 0 ? v : 0.0);
    }
    case CounterKind::Signed: {
      const double v = c.counter.at(elapsed);
      // Casting a double outside the target range is undefined behaviour, so a value that does not
      // fit saturates at the maximum.
      return Value(fitsInt64(v) ? static_cast<std::int64_t>(v) : std::numeric_limits<std::int64_t>::max());
    }
    case CounterKind::Unsigned:
    default: {
      const double v = c.counter.at(elapsed);
      return Value(fitsUint64(v) ? static_cast<std::uint64_t>(v) : std::numeric_limits<std::uint64_t>::max());
    }
  }
}

class SimRegistry final : public Registry {
 public:
  SimRegistry(const Context& ctx, std::vector<Entry> entries)
      : time_(ctx.time), entries_(std::move(entries)) {}

  // Matches by exact name against the class or any conformsTo entry, in id order; no match gives
  // an empty list, not nullopt.
  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override {
    std::vector<EntryId> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      bool match = e.className == className;
      for (const auto& c : e.conformsTo) match = match || c == className;
      if (match) out.push_back(i + 1);
    }
    return out;
  }

  std::optional<Dict> properties(EntryId id) override {
    const Entry* e = entry(id);
    if (e == nullptr) return std::nullopt;
    // Work on a copy, so the stored dictionary keeps its placeholders and each call computes from
    // the counter's start.
    Dict out = e->properties;
    const double elapsed = time_.elapsed();
    for (const CounterProperty& c : e->counters) {
      Dict* d = &out;
      // Stops one key short, so d ends at the dictionary that holds the counter. The path mirrors
      // the dictionaries and the placeholder that readProperties created, which is what the
      // lookups rely on.
      for (std::size_t i = 0; i + 1 < c.path.size(); ++i) d = std::get_if<Dict>(&d->find(c.path[i])->data);
      *d->find(c.path.back()) = counterValue(c, elapsed);
    }
    return out;
  }

  // Goes through properties(), so a counter is current here too, at the cost of copying the whole
  // dictionary for one key.
  std::optional<Value> property(EntryId id, std::string_view key) override {
    auto props = properties(id);
    if (!props) return std::nullopt;
    const Value* v = props->find(key);
    if (v == nullptr) return std::nullopt;
    return *v;
  }

  std::optional<std::vector<EntryId>> children(EntryId id, std::string_view plane) override {
    const Entry* e = entry(id);
    // An unknown id gives nullopt, while a known entry without children gives an empty list.
    if (e == nullptr) return std::nullopt;
    // Only the service plane is described.
    if (plane != "IOService") return std::vector<EntryId>{};
    return e->children;
  }

 private:
  const Entry* entry(EntryId id) const {
    if (id == 0 || id > entries_.size()) return nullptr;
    return &entries_[id - 1];
  }

  Timeline time_;
  std::vector<Entry> entries_;  // EntryId n is entries_[n - 1]; 0 is no entry
};

bool readCounter(Context& ctx, const Node& j, const Path& path, std::vector<std::string> keys,
                 std::vector<CounterProperty>& out) {
  if (!expectKeys(ctx, j, path, {"start", "perSecond", "kind"})) return false;
  const auto start = requiredNumber(ctx, j, "start", path, 0, 9e18);
  const auto rate = requiredNumber(ctx, j, "perSecond", path, 0, kMaxRate);
  const auto kindText = optionalText(ctx, j, "kind", path);
  if (!ctx.error.empty()) return false;
  CounterKind kind = CounterKind::Unsigned;
  if (kindText) {
    if (*kindText == "int") kind = CounterKind::Signed;
    else if (*kindText == "double") kind = CounterKind::Double;
    else if (*kindText != "uint") return ctx.fail(member(path, "kind"), "expected \"uint\", \"int\" or \"double\"");
  }
  out.push_back({std::move(keys), Counter{*start, *rate}, kind});
  return true;
}

// A dictionary of properties; counters are recorded with their key path and
// hold a placeholder until they are read.
std::optional<Dict> readProperties(Context& ctx, const Node& j, const Path& path,
                                   const std::vector<std::string>& keys, std::vector<CounterProperty>& counters) {
  Dict dict;
  dict.entries.reserve(j.size());
  for (const auto& item : j.items()) {
    const Path at = member(path, item.key());
    std::vector<std::string> here = keys;
    here.emplace_back(item.key());
    const Node& v = item.value();
    // An object counts as tagged only when its single key starts with $. Tags other than $counter
    // go to readValue, and an object with no keys or several is a nested dictionary whatever they
    // are called.
    const bool tagged = v.isObject() && v.size() == 1 && v.begin()->key().starts_with("$");
    if (tagged && v.begin()->key() == "$counter") {
      if (!readCounter(ctx, v.begin()->value(), member(at, "$counter"), here, counters)) return std::nullopt;
      // The slot must exist now: properties() finds it by path and writes through the result.
      dict.entries.emplace_back(item.key(), Value(std::uint64_t{0}));
    } else if (v.isObject() && !tagged) {
      auto inner = readProperties(ctx, v, at, here, counters);
      if (!inner) return std::nullopt;
      dict.entries.emplace_back(item.key(), Value(std::move(*inner)));
    } else {
      auto value = readValue(ctx, v, at);
      if (!value) return std::nullopt;
      dict.entries.emplace_back(item.key(), std::move(*value));
    }
  }
  return dict;
}

// Appends the entry and its subtree depth-first; returns its id, 0 on error.
EntryId readEntry(Context& ctx, const Node& j, const Path& path, std::vector<Entry>& entries) {
  if (!expectKeys(ctx, j, path, {"class", "conformsTo", "properties", "children"})) return 0;
  const auto className = requiredText(ctx, j, "class", path);
  if (!ctx.error.empty()) return 0;
  if (className->empty()) {
    ctx.fail(member(path, "class"), "must not be empty");
    return 0;
  }

  Entry e;
  e.className = *className;
  if (const auto it = j.find("conformsTo"); it != j.end()) {
    const Path classes = member(path, "conformsTo");
    if (!expectArray(ctx, *it, classes)) return 0;
    for (std::size_t i = 0; i < it->size(); ++i) {
      if (!(*it)[i].isString()) {
        ctx.fail(element(classes, i), "expected a string");
        return 0;
      }
      e.conformsTo.push_back((*it)[i].get<std::string>());
    }
  }
  if (const auto it = j.find("properties"); it != j.end()) {
    const Path properties = member(path, "properties");
    if (!expectObject(ctx, *it, properties)) return 0;
    auto props = readProperties(ctx, *it, properties, {}, e.counters);
    if (!props) return 0;
    e.properties = std::move(*props);
  }

  // Added before its children are read, so a parent's id is lower than its children's. An entry A
  // with children B and C, where B has a child D, gives A 1, B 2, D 3, C 4.
  entries.push_back(std::move(e));
  const std::size_t index = entries.size() - 1;
  if (const auto it = j.find("children"); it != j.end()) {
    const Path children = member(path, "children");
    if (!expectArray(ctx, *it, children)) return 0;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const EntryId child = readEntry(ctx, (*it)[i], element(children, i), entries);
      if (child == 0) return 0;
      // Indexed afresh each time: the recursive call may grow the vector and invalidate any
      // reference to the parent.
      entries[index].children.push_back(child);
    }
  }
  return index + 1;
}

}  // namespace

bool buildRegistry(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "registry";
  if (!expectArray(ctx, section, path)) return false;
  std::vector<Entry> entries;
  entries.reserve(section.size());  // at least one each
  for (std::size_t i = 0; i < section.size(); ++i) {
    // An id is never 0 on success, so 0 can stand for failure.
    if (readEntry(ctx, section[i], element(path, i), entries) == 0) return false;
  }
  out.registry = std::make_shared<SimRegistry>(ctx, std::move(entries));
  return true;
}

}  // namespace pendra::platform::sim
