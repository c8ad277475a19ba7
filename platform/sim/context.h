#pragma once
// What every source of the simulated machine is built from: its section of
// the description, the clock that moves its counters, and an error slot.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/value.h"

namespace pendra::platform::sim {

using json = nlohmann::json;

// The machine's time since it was loaded; a source that grows with time
// keeps a copy.
struct Timeline {
  std::shared_ptr<Clock> clock;
  double start = 0;
  double elapsed() const { return clock->now() - start; }
};

struct Context {
  std::shared_ptr<Clock> clock;
  double start = 0;   // clock reading when the machine was loaded
  std::string error;  // first problem found, "path: message"

  // Seconds since the machine was loaded; counters grow with it.
  double elapsed() const { return clock->now() - start; }
  Timeline timeline() const { return {clock, start}; }

  // Records the first problem and returns false, so builders can `return ctx.fail(...)`.
  bool fail(const std::string& path, const std::string& message);
};

// Checks on one JSON node; each records a problem in ctx and returns false.
bool expectObject(Context& ctx, const json& j, const std::string& path);
bool expectArray(Context& ctx, const json& j, const std::string& path);
// Only the listed keys may appear in the object.
bool expectKeys(Context& ctx, const json& j, const std::string& path,
                std::initializer_list<const char*> allowed);

// A numeric member: absent when missing (when optional), error otherwise.
std::optional<double> readNumber(Context& ctx, const json& obj, const char* key, const std::string& path,
                                 bool required, double lo, double hi);
std::optional<std::int64_t> readInteger(Context& ctx, const json& obj, const char* key, const std::string& path,
                                        bool required, std::int64_t lo, std::int64_t hi);
std::optional<std::string> readText(Context& ctx, const json& obj, const char* key, const std::string& path,
                                    bool required);
std::optional<bool> readBool(Context& ctx, const json& obj, const char* key, const std::string& path,
                             bool required);

// A property value with its kind. Plain JSON maps to the natural kind
// (integer: signed, fraction: double); a one-member object tags the kind:
// {"$uint": 5}, {"$int": 5}, {"$double": 5}, {"$data": "0a1b"}.
std::optional<Value> readValue(Context& ctx, const json& j, const std::string& path);

// Lower- or upper-case hexadecimal digit pairs to bytes.
std::optional<Bytes> parseHex(std::string_view hex);

}  // namespace pendra::platform::sim
