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

const Dict* batteryData(const Dict& controller) {
  const Value* nested = controller.find(sb::kBatteryData);
  return nested == nullptr ? nullptr : nested->asDict();
}

// The figure at the top level, else in the nested battery data.
std::optional<std::int64_t> figure(const Dict& controller, const char* key, std::int64_t least = 1) {
  if (const auto v = count(controller.find(key), least)) return v;
  const Dict* data = batteryData(controller);
  return data == nullptr ? std::nullopt : count(data->find(key), least);
}

std::int64_t percentOf(std::int64_t full, std::int64_t design) {
  return std::llround(static_cast<double>(full) * 100.0 / static_cast<double>(design));
}

}  // namespace

std::optional<std::int64_t> batteryHealth(const Dict& controller) {
  const auto topDesign = count(controller.find(sb::kDesignCapacity));
  const auto max = count(controller.find(sb::kMaxCapacity));
  // 1. Raw figures at the top level; "MaxCapacity" counts as mAh only above
  // 100, where it cannot be a percentage.
  if (topDesign) {
    auto full = count(controller.find(sb::kRawMaxCapacity));
    if (!full && max && *max > 100) full = max;
    if (full) return percentOf(*full, *topDesign);
  }
  // 2. The nested battery data of current systems.
  if (const Dict* data = batteryData(controller)) {
    auto full = count(data->find(sb::kFullChargeCapacity));
    if (!full) full = count(data->find(sb::kNominalChargeCapacity));
    if (!full) full = count(data->find(sb::kRawMaxCapacity));
    auto design = count(data->find(sb::kDesignCapacity));
    if (!design) design = topDesign;
    if (full && design) return percentOf(*full, *design);
  }
  // 3. Only a percentage.
  if (max && *max <= 100) return *max;
  return std::nullopt;
}

Dict batteryDescription(const Dict& source, const std::optional<Dict>& controller) {
  Dict out;
  for (const auto& [key, value] : source.entries) {
    if (key == ps::kMaxCapacity || key == ps::kCycleCount) continue;
    out.entries.emplace_back(key, value);
  }
  if (!controller) return out;
  if (const auto h = batteryHealth(*controller)) out.set(ps::kMaxCapacity, *h);
  if (const auto cycles = figure(*controller, sb::kCycleCount, 0)) out.set(ps::kCycleCount, *cycles);
  return out;
}

}  // namespace pendra::platform::darwin
