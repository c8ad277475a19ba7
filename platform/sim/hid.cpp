// The description's "hid" section.

#include "platform/sim/hid.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// Whether a matching value names this integer.
bool sameInteger(const Value& v, std::int64_t n) {
  // A signed value is compared as it stands, so a negative one simply differs from the
  // non-negative pages and usages that matches() passes in.
  if (const auto* s = v.asSigned()) return *s == n;
  // The sign is tested before the cast: without it, -1 would become 18446744073709551615 and equal
  // an unsigned value of that size.
  if (const auto* u = v.asUnsigned()) return n >= 0 && *u == static_cast<std::uint64_t>(n);
  // A whole double counts as the integer, a fraction does not: 5.0 matches 5, 5.5 fails.
  if (const auto* d = v.asDouble()) return *d == static_cast<double>(n);
  return false;
}

// Every entry must hold for the sensor, so the first mismatch ends the search. An empty dictionary
// has nothing to fail and matches every sensor.
bool matches(const Dict& matching, const SimHIDSensor& sensor) {
  for (const auto& [key, value] : matching.entries) {
    if (key == hidmatch::kPrimaryUsagePage) {
      if (!sameInteger(value, sensor.usagePage)) return false;
    } else if (key == hidmatch::kPrimaryUsage) {
      if (!sameInteger(value, sensor.usage)) return false;
    } else {
      return false;  // the sensors have no other matchable property
    }
  }
  return true;
}

}  // namespace

SimHID::SimHID(Timeline time, SimHIDSetup setup) : time_(std::move(time)), setup_(std::move(setup)) {}

// True only for a name in kHidFunctions that the description does not list as missing. No lock is
// taken, since setup_ stays as the constructor left it.
bool SimHID::hasFunction(std::string_view name) {
  const auto& names = kHidFunctions;
  return std::find(names.begin(), names.end(), name) != names.end() &&
         !setup_.missingFunctions.contains(std::string(name));
}

// Ids count up from 1 and a refused creation uses none up. The new client has no matching yet,
// which copyServices() treats as accepting every sensor.
std::optional<HIDClient> SimHID::createClient() {
  std::lock_guard lock(mutex_);
  if (setup_.noClient) return std::nullopt;
  const HIDClient c = next_++;
  clients_.emplace(c, std::nullopt);
  return c;
}

// The new dictionary replaces the earlier one whole; nothing is merged. An id that was never given
// out, or was released, is ignored.
void SimHID::setMatching(HIDClient client, const Dict& matching) {
  std::lock_guard lock(mutex_);
  if (auto it = clients_.find(client); it != clients_.end()) it->second = matching;
}

// No value means an unknown client or a setup without services, while a matching that fits no
// sensor gives an empty vector. Services keep the order of the description.
std::optional<std::vector<std::optional<HIDService>>> SimHID::copyServices(HIDClient client) {
  std::lock_guard lock(mutex_);
  const auto it = clients_.find(client);
  if (it == clients_.end() || setup_.noServices) return std::nullopt;
  // Read once, so all the sensors in one copy are evaluated at the same instant.
  const double t = time_.elapsed();
  // One reading of the model serves every sensor it drives.
  const std::optional<double> body = body_ && !driven_.empty() ? body_() : std::nullopt;
  std::vector<std::optional<HIDService>> out;
  for (const auto& sensor : setup_.sensors) {
    // Null elements are passed on before the matching is looked at, so no filter removes them.
    if (!sensor) {
      out.emplace_back(std::nullopt);
      continue;
    }
    if (it->second && !matches(*it->second, *sensor)) continue;
    HIDService s;
    if (sensor->product) s.product = *sensor->product;
    std::optional<double> base = sensor->celsius;
    // Only a product held as text can be driven. The body's reading replaces celsius even when it
    // is empty, and the service then has no temperature whatever the description gave.
    if (const std::string* name = sensor->product ? sensor->product->asText() : nullptr; name && driven_.contains(*name))
      base = body;
    // A sine around the base: with 40 degrees, swing 5 and period 60, the reading is 45 at 15
    // seconds, 40 at 30 and 35 at 45. Without a base, a swing alone gives no reading.
    if (base) s.temperature = *base + sensor->swing * std::sin(2 * std::numbers::pi * t / sensor->period);
    out.emplace_back(std::move(s));
  }
  return out;
}

// copyServices() calls `body` with mutex_ held, and that mutex is not recursive, so `body` must
// not call back into this object.
void SimHID::driveFrom(std::set<std::string> products, std::function<std::optional<double>()> body) {
  std::lock_guard lock(mutex_);
  driven_ = std::move(products);
  body_ = std::move(body);
}

bool SimHID::hasProduct(const std::string& product) const {
  std::lock_guard lock(mutex_);
  return std::any_of(setup_.sensors.begin(), setup_.sensors.end(), [&](const auto& sensor) {
    const std::string* name = sensor && sensor->product ? sensor->product->asText() : nullptr;
    return name != nullptr && *name == product;
  });
}

// Releasing an unknown id does nothing. Ids are not handed out again, so a stale one cannot reach
// a later client.
void SimHID::releaseClient(HIDClient client) {
  std::lock_guard lock(mutex_);
  clients_.erase(client);
}

// next_ starts at 1 and moves once per successful creation: after three it is 4, giving 3, however
// many were released since.
std::size_t SimHID::clientsCreated() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ - 1);
}

std::size_t SimHID::liveClients() const {
  std::lock_guard lock(mutex_);
  return clients_.size();
}

// Returns false at the first problem, and out.hid is assigned only once the whole section has been
// read. A null section leaves it as it was.
bool buildHid(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "hid";
  if (!expectKeys(ctx, section, path, {"missingFunctions", "noClient", "noServices", "sensors"})) return false;
  SimHIDSetup setup;
  setup.noClient = optionalBool(ctx, section, "noClient", path).value_or(false);
  setup.noServices = optionalBool(ctx, section, "noServices", path).value_or(false);
  // value_or() above turns a failed read into false as well, so the error has to be checked before
  // the flags are relied on.
  if (!ctx.error.empty()) return false;

  if (const auto it = section.find("missingFunctions"); it != section.end()) {
    const Path at = member(path, "missingFunctions");
    if (!expectArray(ctx, *it, at)) return false;
    const auto& names = kHidFunctions;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& name = (*it)[i];
      // A misspelt name is refused here; otherwise it would sit in the set and disable nothing.
      if (!name.isString() || std::find(names.begin(), names.end(), name.text()) == names.end())
        return ctx.fail(element(at, i), "expected the name of one of the six client functions");
      setup.missingFunctions.insert(name.get<std::string>());
    }
  }

  if (const auto it = section.find("sensors"); it != section.end()) {
    const Path sensors = member(path, "sensors");
    if (!expectArray(ctx, *it, sensors)) return false;
    setup.sensors.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& j = (*it)[i];
      const Path at = element(sensors, i);
      if (!expectKeys(ctx, j, at, {"absent", "product", "celsius", "swing", "period", "usagePage", "usage"}))
        return false;
      if (const auto absent = optionalBool(ctx, j, "absent", at); absent && *absent) {
        // The entry's size counts "absent" itself, so 1 means it stands alone. An explicit false
        // skips this branch and describes an ordinary sensor.
        if (j.size() != 1) return ctx.fail(at, "an absent entry has no other members");
        setup.sensors.emplace_back(std::nullopt);
        continue;
      }
      if (!ctx.error.empty()) return false;
      SimHIDSensor& sensor = *setup.sensors.emplace_back(std::in_place);  // filled where it stays
      if (const auto p = j.find("product"); p != j.end()) {
        auto product = readValue(ctx, *p, member(at, "product"));
        if (!product) return false;
        sensor.product = std::make_unique<const Value>(std::move(*product));
      }
      // No default here, unlike the fields below: a missing celsius has to stay distinct from a
      // reading of 0.
      sensor.celsius = optionalNumber(ctx, j, "celsius", at, -273.15, 1000);
      sensor.swing = optionalNumber(ctx, j, "swing", at, 0, 500).value_or(0);
      sensor.period = optionalNumber(ctx, j, "period", at, 0.001, 1e9).value_or(60);
      // The range check keeps the value within 16 bits, so the cast loses nothing.
      sensor.usagePage = static_cast<std::uint16_t>(
          optionalInteger(ctx, j, "usagePage", at, 0, 0xFFFF).value_or(hidmatch::kVendorUsagePage));
      sensor.usage = static_cast<std::uint16_t>(
          optionalInteger(ctx, j, "usage", at, 0, 0xFFFF).value_or(hidmatch::kTemperatureUsage));
      // One check covers the five reads above, whose defaults would otherwise hide a bad value.
      if (!ctx.error.empty()) return false;
    }
  }

  out.hid = std::make_shared<SimHID>(ctx.time, std::move(setup));
  return true;
}

}  // namespace pendra::platform::sim
