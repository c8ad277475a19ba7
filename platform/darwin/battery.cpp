#include "platform/darwin/battery.h"

#include <cmath>
#include <limits>

#include "platform/powersources.h"

namespace pendra::platform::darwin {
namespace {

namespace ps = powersource;
namespace sb = smartbattery;

// A whole count of at least `least`; absent for anything else.
std::optional<std::int64_t> count(const Value* v, std::int64_t least = 1) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->asSigned()) return *i >= least ? std::optional(*i) : std::nullopt;
  if (const auto* u = v->asUnsigned())
    return *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
                   static_cast<std::int64_t>(*u) >= least
               ? std::optional(static_cast<std::int64_t>(*u))
               : std::nullopt;
  return std::nullopt;
}

// The figure at the top level, else in the nested battery data.
std::optional<std::int64_t> figure(const Dict& controller, const char* key, std::int64_t least = 1) {
  if (const auto v = count(controller.find(key), least)) return v;
  const Value* nested = controller.find(sb::kBatteryData);
  const Dict* data = nested == nullptr ? nullptr : nested->asDict();
  return data == nullptr ? std::nullopt : count(data->find(key), least);
}

std::optional<std::int64_t> health(const Dict& controller) {
  const auto design = figure(controller, sb::kDesignCapacity);
  if (!design) return std::nullopt;
  auto full = figure(controller, sb::kRawMaxCapacity);
  if (!full) {
    // Older systems give the full-charge capacity as "MaxCapacity" in mAh;
    // newer ones give a percentage there, which is the health itself.
    const auto max = count(controller.find(sb::kMaxCapacity));
    if (!max) return std::nullopt;
    if (*max <= 100 && *design > 100) return *max;
    full = max;
  }
  return std::llround(static_cast<double>(*full) * 100.0 / static_cast<double>(*design));
}

}  // namespace

Dict batteryDescription(const Dict& source, const std::optional<Dict>& controller) {
  Dict out;
  for (const auto& [key, value] : source.entries) {
    if (key == ps::kMaxCapacity || key == ps::kCycleCount) continue;
    out.entries.emplace_back(key, value);
  }
  if (!controller) return out;
  if (const auto h = health(*controller)) out.set(ps::kMaxCapacity, *h);
  if (const auto cycles = figure(*controller, sb::kCycleCount, 0)) out.set(ps::kCycleCount, *cycles);
  return out;
}

}  // namespace pendra::platform::darwin
