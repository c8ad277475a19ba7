#pragma once
// The wire form of the daemon's requests and replies: one JSON object a
// line each way. The only unit that knows JSON; the controller speaks in
// the records of fanhelper/controller.h.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fanhelper/controller.h"

namespace pendra::fanhelper {

// A request line (without its line feed) read into its record. Not usable
// (no command): not JSON, nested too deep, a member named twice in one
// object, not an object, no "cmd", a "cmd" that is not a string or names no
// command.
Request parseRequest(std::string_view line);

// A reply as one line of compact JSON, without a line feed.
std::string encodeReply(const Reply& reply);

// Compact JSON; the fixed bytes {"ok":false} when it cannot be written
// (a number that is not finite).
std::string encodeJson(const nlohmann::json& reply);

// One request line to one reply line: read, answered, written. Never fails.
std::string handle(Controller& controller, std::string_view line);

}  // namespace pendra::fanhelper
