// The internal battery: its record from the first power source's
// description, and the power drawn from it from the battery controller's
// registry entry.

#include <cmath>
#include <cstdint>
#include <limits>

#include "collector/samplers.h"

namespace pendra::collector {
namespace {

namespace ps = platform::powersource;
using platform::Value;

// A whole number that fits a signed 64-bit integer; absent for anything else.
std::optional<std::int64_t> integer(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->asSigned()) return *i;
  if (const auto* u = v->asUnsigned()) {
    // Above 2^63 - 1 the cast would wrap to a negative number, so the value counts as absent.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* d = v->asDouble()) {
    // The range test must precede the cast, which is undefined for a double out of range. 80.0
    // gives 80, while 80.5 is absent.
    if (!platform::fitsInt64(*d) || std::trunc(*d) != *d) return std::nullopt;
    return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// A missing value or one that is not a boolean reads as false.
bool truth(const Value* v) {
  const bool* b = v == nullptr ? nullptr : v->asBool();
  return b != nullptr && *b;
}

}  // namespace

// Restores the sign of a reading that arrived unsigned: 18446744073709550116, which is 2^64 -
// 1500, becomes -1500. Exactly 2^63 stays positive.
std::optional<double> signedMilli(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->asSigned()) return static_cast<double>(*i);
  if (const auto* u = v->asUnsigned()) {
    // The registry hands a negative current over as its unsigned bit pattern.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return static_cast<double>(static_cast<std::int64_t>(*u));
    return static_cast<double>(*u);
  }
  // The cast goes through uint64 because a double above 2^63 does not fit int64 directly; 2^64 -
  // 2048 becomes -2048.
  if (const auto* d = v->asDouble()) {
    // Beyond 2^63 every double is whole, so the same bit-pattern rule applies.
    if (*d > 0x1p63 && platform::fitsUint64(*d))
      return static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(*d)));
    return *d;
  }
  return std::nullopt;
}

// Unlike signedMilli, this applies no sign rule, so a huge unsigned value stays huge and positive.
std::optional<double> cfNumber(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* d = v->asDouble()) return *d;
  if (const auto* i = v->asSigned()) return static_cast<double>(*i);
  if (const auto* u = v->asUnsigned()) return static_cast<double>(*u);
  return std::nullopt;
}

std::optional<Battery> batterySample(platform::Platform& p) {
  const auto sources = p.powerSources->sources();
  if (!sources || sources->empty()) return std::nullopt;
  // Only the first source counts: a supply listed before the battery hides it.
  const auto description = p.powerSources->description(sources->front());
  if (!description || description->empty()) return std::nullopt;
  const Value* type = description->find(ps::kType);
  if (type == nullptr || type->asText() == nullptr || *type->asText() != ps::kInternalBattery) return std::nullopt;

  Battery b;
  // An unreadable number leaves only its own field empty; the record is still returned.
  b.charge = integer(description->find(ps::kCurrentCapacity));
  b.health = integer(description->find(ps::kMaxCapacity));
  b.charging = truth(description->find(ps::kIsCharging));
  b.cycles = integer(description->find(ps::kCycleCount));
  const Value* health = description->find(ps::kBatteryHealth);
  if (health != nullptr && health->asText() != nullptr) {
    b.condition = *health->asText();
  } else {
    // Without a condition text the capacity decides: 80 or an absent value gives "Normal", 79
    // gives "Service".
    b.condition = !b.health || *b.health >= 80 ? "Normal" : "Service";
  }
  return b;
}

// Reads only the first matching service, and gives no value rather than zero when a reading is
// missing or implausible.
std::optional<double> batteryDischargeWatts(platform::Platform& p) {
  const auto entries = p.registry->matchingServices(platform::registry::kSmartBattery);
  if (!entries || entries->empty()) return std::nullopt;
  const auto props = p.registry->properties(entries->front());
  if (!props) return std::nullopt;

  const bool charging = truth(props->find(platform::registry::kIsCharging));
  const bool external = truth(props->find(platform::registry::kExternalConnected));
  auto current = signedMilli(props->find(platform::registry::kInstantAmperage));
  // Used only when the instant reading is absent; an instant reading of 0 counts as present.
  if (!current) current = signedMilli(props->find(platform::registry::kAmperage));
  if (!current) return std::nullopt;
  const auto voltage = signedMilli(props->find(platform::registry::kVoltage));
  // Written as a negation so that NaN is rejected along with zero and negative voltages.
  if (!voltage || !(*voltage > 0)) return std::nullopt;
  // On external power only a negative current counts as discharge. Without it either sign is
  // accepted, hence the fabs below.
  if (charging || (external && *current >= 0)) return std::nullopt;

  // Milliamperes times millivolts are microwatts: -1500 and 12000 give 18 W.
  const double watts = std::fabs(*current) * *voltage / 1000000;
  // Both bounds are exclusive: 20 mA at 12000 mV is 0.24 W and yields no value.
  if (!(watts > 0.3 && watts < 200)) return std::nullopt;
  return watts;
}

}  // namespace pendra::collector
