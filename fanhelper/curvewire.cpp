/*
 * Turns a parsed JSON request into a Curve, or into the reason for the first thing found wrong
 * with it. readCurve checks the member names, then passes one local Curve through a Reader's
 * checks, joined by && so that the first refusal ends the run and its text is the one returned.
 * The Curve is handed out only when every check has passed; one filled halfway is dropped.
 * Optional members that are absent leave the value the Curve was constructed with.
 */
#include "fanhelper/curvewire.h"

#include <array>
#include <cmath>
#include <string_view>

namespace pendra::fanhelper {
namespace {

using nlohmann::json;
namespace lim = curvelimits;

// Longer than any sensor's name; a longer text is not one.
constexpr std::size_t kMaxSensorName = 128;

// "cmd" is listed because the request still carries it when it gets here. A new member needs its
// name here as well as a check in readCurve, or requests that use it are refused.
constexpr std::array<std::string_view, 7> kMembers = {"cmd", "points", "fans", "sensor", "hysteresis", "slew",
                                                      "interval"};

// Limits are whole numbers; written without a fraction.
std::string number(double v) { return std::to_string(static_cast<long long>(v)); }

// A member's name as a reason quotes it: a host's typo, not its whole line.
std::string quoted(const std::string& key) { return key.size() <= 64 ? key : key.substr(0, 64) + "..."; }

// A finite number within [lo, hi], or the reason it is not one.
std::optional<std::string> outOfRange(const json& value, double lo, double hi, const char* unit) {
  if (!value.is_number()) return std::string("expected a number");
  const double v = value.get<double>();
  // The finite test comes first because NaN compares false with both bounds and would otherwise
  // pass.
  if (!std::isfinite(v) || v < lo || v > hi)
    return "expected " + number(lo) + " to " + number(hi) + " " + unit;
  return std::nullopt;
}

// Each check returns true to go on, or returns refuse(...), which stores the reason and gives
// false in one step.
struct Reader {
  std::string reason;
  bool refuse(std::string r) {
    reason = std::move(r);
    return false;
  }

  // Only an absent member keeps the value already in `out`; an explicit null is present, so it is
  // refused as not a number.
  bool optionalNumber(const json& request, const char* key, double lo, double hi, const char* unit, double& out) {
    const auto it = request.find(key);
    if (it == request.end()) return true;
    if (auto bad = outOfRange(*it, lo, hi, unit)) return refuse(std::string(key) + ": " + *bad);
    out = it->get<double>();
    return true;
  }

  // Appends to curve.points and compares with its last entry, so the curve must come in with no
  // points.
  bool points(const json& request, Curve& curve) {
    const auto it = request.find("points");
    if (it == request.end()) return refuse("points: missing");
    if (!it->is_array()) return refuse("points: expected an array");
    if (it->empty()) return refuse("points: expected at least one point");
    if (it->size() > lim::kMaxPoints) return refuse("points: more than " + std::to_string(lim::kMaxPoints));
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& p = (*it)[i];
      const std::string at = "points[" + std::to_string(i) + "]";
      if (!p.is_object()) return refuse(at + ": expected an object");
      // Runs before the lookups, so a misspelt "celcius" is reported by that name and not as a
      // missing "celsius".
      for (const auto& member : p.items()) {
        if (member.key() != "celsius" && member.key() != "rpm" && member.key() != "fraction")
          return refuse(at + "." + quoted(member.key()) + ": not a member of a point");
      }
      const auto c = p.find("celsius");
      if (c == p.end()) return refuse(at + ".celsius: missing");
      if (auto bad = outOfRange(*c, lim::kMinCelsius, lim::kMaxCelsius, "degrees Celsius"))
        return refuse(at + ".celsius: " + *bad);
      const bool hasRpm = p.contains("rpm"), hasFraction = p.contains("fraction");
      // Equal flags mean both members or neither, and either case is refused.
      if (hasRpm == hasFraction) return refuse(at + ": expected one of rpm and fraction");
      const CurveUnit unit = hasRpm ? CurveUnit::rpm : CurveUnit::fraction;
      // The first point sets the unit for the whole curve: rpm at points[0] and fraction at
      // points[1] is refused at points[1].
      if (i == 0) curve.unit = unit;
      if (unit != curve.unit) return refuse(at + ": points mix rpm and fraction");
      const json& speed = hasRpm ? p.at("rpm") : p.at("fraction");
      // A fraction runs from 0 to 1: 0.4 passes, 40 is refused.
      if (auto bad = hasRpm ? outOfRange(speed, 0, lim::kMaxRpm, "rpm") : outOfRange(speed, 0, 1, "of the range"))
        return refuse(at + (hasRpm ? ".rpm: " : ".fraction: ") + *bad);
      const CurvePoint point{c->get<double>(), speed.get<double>()};
      if (!curve.points.empty()) {
        // Temperatures must rise strictly: 40, 60, 60 is refused at points[2].
        if (point.celsius == curve.points.back().celsius)
          return refuse(at + ".celsius: the same as the point before");
        if (point.celsius < curve.points.back().celsius)
          return refuse(at + ".celsius: below the point before (points go up in celsius)");
      }
      curve.points.push_back(point);
    }
    return true;
  }

  bool fans(const json& request, Curve& curve) {
    const auto it = request.find("fans");
    if (it == request.end()) return true;
    if (!it->is_array()) return refuse("fans: expected an array of fan indexes");
    if (it->empty()) return refuse("fans: expected at least one fan");
    // Collected apart and moved into the curve only once every index has passed.
    std::vector<int> list;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const json& f = (*it)[i];
      const std::string at = "fans[" + std::to_string(i) + "]";
      // Judged by value, not by JSON type: 2.0 is taken as fan 2, 2.5 is refused. Infinity equals
      // its own truncation, hence the finite test.
      if (!f.is_number() || !std::isfinite(f.get<double>()) || std::trunc(f.get<double>()) != f.get<double>())
        return refuse(at + ": expected a whole number");
      const double v = f.get<double>();
      // Must come before the cast: converting a double that int cannot hold is undefined.
      if (v < 0 || v > 7) return refuse(at + ": expected 0 to 7");
      const int index = static_cast<int>(v);
      // The list never outgrows eight entries, since a ninth index within 0 to 7 has to repeat
      // one.
      for (int seen : list) {
        if (seen == index) return refuse(at + ": fan " + std::to_string(index) + " named twice");
      }
      list.push_back(index);
    }
    curve.fans = std::move(list);
    return true;
  }

  bool sensor(const json& request, Curve& curve) {
    const auto it = request.find("sensor");
    if (it == request.end()) return true;
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!it->is_string() || it->get_ref<const std::string&>().empty())
      return refuse("sensor: expected the name of a temperature sensor");
    if (it->get_ref<const std::string&>().size() > kMaxSensorName)
      return refuse("sensor: longer than " + std::to_string(kMaxSensorName) + " bytes");
    curve.sensor = it->get<std::string>();
    return true;
  }
};

}  // namespace

CurveRead readCurve(const json& request) {
  Reader r;
  Curve curve;
  if (!request.is_object()) return {std::nullopt, "expected an object"};
  // Without this pass a misspelt optional member would be ignored and its default used unnoticed.
  for (const auto& member : request.items()) {
    bool known = false;
    for (std::string_view name : kMembers) known = known || member.key() == name;
    if (!known) return {std::nullopt, quoted(member.key()) + ": not a member of a curve request"};
  }
  const bool ok = r.points(request, curve) && r.fans(request, curve) && r.sensor(request, curve) &&
                  r.optionalNumber(request, "hysteresis", 0, lim::kMaxHysteresis, "degrees Celsius",
                                   curve.hysteresis) &&
                  r.optionalNumber(request, "slew", lim::kMinSlew, lim::kMaxSlew, "rpm per second", curve.slew) &&
                  r.optionalNumber(request, "interval", 0, lim::kMaxInterval, "seconds", curve.interval);
  if (!ok) return {std::nullopt, r.reason};
  return {std::move(curve), {}};
}

}  // namespace pendra::fanhelper
