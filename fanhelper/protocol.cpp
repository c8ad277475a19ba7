#include "fanhelper/protocol.h"

#include "fanhelper/curvewire.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace pendra::fanhelper {

using nlohmann::json;

namespace {

// Deeper requests are refused, so no line can exhaust the daemon's stack.
constexpr int kMaxDepth = 64;

// The request object, or absent when the line is not one: not JSON, nested
// too deep, a member named twice in one object, not an object, no "cmd" or a
// "cmd" that is not a string.
std::optional<json> parseObject(std::string_view line) {
  // No JSON text holds a raw NUL; the parser would take one as the end.
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  bool refused = false;
  // The member names seen so far in the open object at each depth. A name
  // given twice would otherwise be taken silently, the last one winning.
  std::vector<std::set<std::string>> names;
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (refused) return false;
    if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) {
      if (depth >= kMaxDepth) {
        refused = true;
        return false;  // skipped, not built
      }
      if (event == json::parse_event_t::object_start) {
        const auto level = static_cast<std::size_t>(depth) + 1;
        if (names.size() <= level) names.resize(level + 1);
        names[level].clear();
      }
    } else if (event == json::parse_event_t::key) {
      const auto level = static_cast<std::size_t>(depth);
      if (level >= names.size() || !parsed.is_string() || !names[level].insert(parsed.get<std::string>()).second) {
        refused = true;
        return false;
      }
    }
    return true;
  };
  json request = json::parse(line.begin(), line.end(), check, /*allow_exceptions=*/false);
  if (refused || request.is_discarded() || !request.is_object()) return std::nullopt;
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return std::nullopt;
  return request;
}

// A fan index from a "fans" element: truncated toward zero, 0 when missing
// or not a number; absent when outside 0 to 7.
std::optional<int> targetIndex(const json& element) {
  const auto found = element.find("index");
  double index = 0;
  if (found != element.end() && found->is_number()) index = std::trunc(found->get<double>());
  if (!(index >= 0 && index <= 7)) return std::nullopt;
  return static_cast<int>(index);
}

double numberOr0(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number() ? found->get<double>() : 0.0;
}

// The targets of a "manual": a "fans" array of objects, else one "rpm" for
// every fan, else none.
void readTargets(const json& request, Request& out) {
  const auto fansMember = request.find("fans");
  const auto rpmMember = request.find("rpm");
  if (fansMember != request.end() && fansMember->is_array() &&
      std::all_of(fansMember->begin(), fansMember->end(), [](const json& e) { return e.is_object(); })) {
    for (const auto& element : *fansMember) {
      if (auto index = targetIndex(element)) out.fans.emplace_back(*index, numberOr0(element, "rpm"));
    }
  } else if (rpmMember != request.end() && rpmMember->is_number()) {
    out.everyFan = rpmMember->get<double>();
  }
}

const char* modeText(FanMode mode) {
  switch (mode) {
    case FanMode::manual: return "manual";
    case FanMode::curve: return "curve";
    case FanMode::automatic: break;
  }
  return "automatic";
}

json fanObject(const FanStatus& s) {
  const FanSnap& fan = s.fan;
  json f = {{"index", fan.index},     {"name", fan.name},     {"rpm", fan.rpm},
            {"minRpm", fan.minRpm},   {"maxRpm", fan.maxRpm}, {"mode", modeText(s.mode)},
            {"manual", fan.manual}};
  if (fan.handBackPending) f["handBackPending"] = true;
  if (s.target) f["target"] = *s.target;
  if (s.underCurve)
    f["curve"] = {{"celsius", s.curveCelsius ? json(*s.curveCelsius) : json(nullptr)}, {"rpm", s.curveRpm}};
  if (fan.following) f["following"] = *fan.following;
  return f;
}

json revertObject(const Revert& revert) {
  json r = {{"reason", revert.reason}, {"at", revert.at}};
  if (revert.celsius) r["celsius"] = *revert.celsius;
  return r;
}

json statusObject(const Status& s) {
  json fanList = json::array();
  for (const auto& fan : s.fans) fanList.push_back(fanObject(fan));
  json status = {{"ok", true},        {"installed", true}, {"version", 3},
                 {"manual", s.manual}, {"fans", fanList},   {"celsius", s.celsius ? json(*s.celsius) : json(nullptr)}};
  if (s.revert) status["revert"] = revertObject(*s.revert);
  switch (s.hold) {
    case Hold::thermal: status["hold"] = "thermal"; break;
    case Hold::sleep: status["hold"] = "sleep"; break;
    case Hold::none: break;
  }
  return status;
}

json refusalObject(const Refusal& r) {
  json reply = {{"ok", false}, {"code", r.code}};
  if (r.installed) reply["installed"] = true;
  if (r.reason) reply["reason"] = *r.reason;
  return reply;
}

bool allFinite(const json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (!allFinite(item)) return false;
    }
  }
  return true;
}

}  // namespace

Request parseRequest(std::string_view line) {
  // What a host sends many times a second, taken without the parser.
  if (line == R"({"cmd":"status"})") return {Command::status, {}, {}};
  if (line == R"({"cmd":"ping"})") return {Command::ping, {}, {}};
  Request request;
  const auto body = parseObject(line);
  if (!body) return request;
  const auto& cmd = body->at("cmd").get_ref<const std::string&>();
  if (cmd == "ping") request.command = Command::ping;
  else if (cmd == "status") request.command = Command::status;
  else if (cmd == "auto") request.command = Command::automatic;
  else if (cmd == "manual") {
    request.command = Command::manual;
    readTargets(*body, request);
  } else if (cmd == "curve") {
    request.command = Command::curve;
    CurveRead read = readCurve(*body);
    request.curve = std::move(read.curve);
    request.reason = std::move(read.reason);
  }
  return request;
}

std::string encodeReply(const Reply& reply) {
  if (const auto* status = std::get_if<Status>(&reply)) return encodeJson(statusObject(*status));
  return encodeJson(refusalObject(std::get<Refusal>(reply)));
}

std::string encodeJson(const json& reply) {
  static const std::string kFallback = R"({"ok":false})";
  // The library would write a number that is not finite as null; such a
  // reply is not one the peer can trust.
  if (!allFinite(reply)) return kFallback;
  // Text that is not UTF-8 is written with replacement characters, never thrown.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string handle(Controller& controller, std::string_view line) {
  return encodeReply(controller.answer(parseRequest(line)));
}

}  // namespace pendra::fanhelper
