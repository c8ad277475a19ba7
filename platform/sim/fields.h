#pragma once
// What every source of the simulated machine is built from, and the typed
// readers of the description's fields: its section of
// the description, the clock that moves its counters, and an error slot.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/sim/document.h"
#include "platform/text.h"
#include "platform/value.h"

namespace pendra::platform::sim {

// The machine's time since it was loaded; a source that grows with time
// keeps a copy.
struct Timeline {
  std::shared_ptr<Clock> clock;
  double start = 0;
  double elapsed() const { return clock->now() - start; }
};

// Where a value sits in the description, as problems name it
// ("hid.sensors[3].celsius"). Builders make one for every value they read,
// so it is only a link to its parent, spelled out when a problem is
// recorded. A path lives no longer than its parent: a child of a temporary
// does not compile.
class Path {
 public:
  Path() = default;  // the description itself
  Path(const char* section) : key_(section) {}
  std::string str() const;

 private:
  friend Path member(const Path& parent, std::string_view key);
  friend Path element(const Path& parent, std::size_t index);

  const Path* parent_ = nullptr;
  std::string_view key_;  // of a member
  std::size_t index_ = 0;
  bool isElement_ = false;
};

// A member or an element below `parent`.
Path member(const Path& parent, std::string_view key);
Path element(const Path& parent, std::size_t index);
Path member(Path&& parent, std::string_view key) = delete;
Path element(Path&& parent, std::size_t index) = delete;

struct Context {
  Timeline time;      // from the moment the machine was loaded
  std::string error;  // first problem found, "path: message"

  // Records the first problem and returns false, so builders can `return ctx.fail(...)`.
  bool fail(const Path& path, const std::string& message);
};

// Checks on one node of the description; each records a problem in ctx and returns false.
bool expectObject(Context& ctx, const Node& j, const Path& path);
bool expectArray(Context& ctx, const Node& j, const Path& path);
// Only the listed keys may appear in the object.
bool expectKeys(Context& ctx, const Node& j, const Path& path,
                std::initializer_list<const char*> allowed);

// The checks on a member that is there, and the problem of one that is
// missing; the typed readers below look members up inline, since most
// optional members of most objects are absent.
namespace present {
bool missing(Context& ctx, const char* key, const Path& path);
std::optional<double> number(Context& ctx, const Node& v, const char* key, const Path& path, double lo, double hi);
std::optional<std::int64_t> integer(Context& ctx, const Node& v, const char* key, const Path& path,
                                    std::int64_t lo, std::int64_t hi);
std::optional<std::string> text(Context& ctx, const Node& v, const char* key, const Path& path);
std::optional<bool> boolean(Context& ctx, const Node& v, const char* key, const Path& path);
}  // namespace present

// Typed members of an object. A required member that is missing is a
// problem; an optional one is simply absent. A member of the wrong kind or
// outside [lo, hi] is a problem either way.
inline std::optional<double> requiredNumber(Context& ctx, const Node& obj, const char* key, const Path& path,
                                            double lo, double hi) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return present::missing(ctx, key, path), std::nullopt;
  return present::number(ctx, *v, key, path, lo, hi);
}
inline std::optional<double> optionalNumber(Context& ctx, const Node& obj, const char* key, const Path& path,
                                            double lo, double hi) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return std::nullopt;
  return present::number(ctx, *v, key, path, lo, hi);
}
inline std::optional<std::int64_t> requiredInteger(Context& ctx, const Node& obj, const char* key, const Path& path,
                                                   std::int64_t lo, std::int64_t hi) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return present::missing(ctx, key, path), std::nullopt;
  return present::integer(ctx, *v, key, path, lo, hi);
}
inline std::optional<std::int64_t> optionalInteger(Context& ctx, const Node& obj, const char* key, const Path& path,
                                                   std::int64_t lo, std::int64_t hi) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return std::nullopt;
  return present::integer(ctx, *v, key, path, lo, hi);
}
inline std::optional<std::string> requiredText(Context& ctx, const Node& obj, const char* key, const Path& path) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return present::missing(ctx, key, path), std::nullopt;
  return present::text(ctx, *v, key, path);
}
inline std::optional<std::string> optionalText(Context& ctx, const Node& obj, const char* key, const Path& path) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return std::nullopt;
  return present::text(ctx, *v, key, path);
}
inline std::optional<bool> requiredBool(Context& ctx, const Node& obj, const char* key, const Path& path) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return present::missing(ctx, key, path), std::nullopt;
  return present::boolean(ctx, *v, key, path);
}
inline std::optional<bool> optionalBool(Context& ctx, const Node& obj, const char* key, const Path& path) {
  const Node* v = obj.find(key);
  if (v == obj.end()) return std::nullopt;
  return present::boolean(ctx, *v, key, path);
}

// A property value with its kind. Plain JSON maps to the natural kind
// (integer: signed, fraction: double); a one-member object tags the kind:
// {"$uint": 5}, {"$int": 5}, {"$double": 5}, {"$data": "0a1b"}.
std::optional<Value> readValue(Context& ctx, const Node& j, const Path& path);


}  // namespace pendra::platform::sim
