// The description's "powerSources" section: the power sources in the
// platform's order, each with an optional description dictionary. Where the
// registry has a battery controller, the internal battery's health and cycle
// count come from it, as on a Mac, unless the source is marked `asWritten`
// (a described machine, whose answers were complete when they were kept).

#include "platform/darwin/battery.h"
#include "platform/registry.h"
#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

class SimPowerSources final : public PowerSources {
 public:
  SimPowerSources(std::vector<std::optional<Dict>> sources, std::vector<bool> asWritten,
                  std::shared_ptr<Registry> registry)
      : sources_(std::move(sources)), asWritten_(std::move(asWritten)), registry_(std::move(registry)) {}

  // Ids are positions counted from 1, which leaves 0 free to mean no source: three sources get 1,
  // 2 and 3.
  std::optional<std::vector<PowerSourceId>> sources() override {
    std::vector<PowerSourceId> ids;
    for (std::size_t i = 0; i < sources_.size(); ++i) ids.push_back(i + 1);
    return ids;
  }

  std::optional<Dict> description(PowerSourceId source) override {
    if (source == 0 || source > sources_.size()) return std::nullopt;
    const auto& d = sources_[source - 1];
    if (!d || asWritten_[source - 1]) return d;
    const Value* type = d->find(powersource::kType);
    if (type == nullptr || type->asText() == nullptr || *type->asText() != powersource::kInternalBattery) return d;
    // A description without a controller keeps the figures it gives itself.
    const auto controller = controllerProperties();
    if (!controller) return d;
    return darwin::batteryDescription(*d, controller);
  }

 private:
  std::optional<Dict> controllerProperties() {
    if (!registry_) return std::nullopt;
    const auto entries = registry_->matchingServices(registry::kSmartBattery);
    if (!entries || entries->empty()) return std::nullopt;
    return registry_->properties(entries->front());
  }

  std::vector<std::optional<Dict>> sources_;  // PowerSourceId n is sources_[n - 1]
  std::vector<bool> asWritten_;               // beside sources_
  std::shared_ptr<Registry> registry_;
};

}  // namespace

bool buildPowerSources(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "powerSources";
  if (!expectArray(ctx, section, path)) return false;
  std::vector<std::optional<Dict>> sources;
  std::vector<bool> asWritten;
  sources.reserve(section.size());
  for (std::size_t i = 0; i < section.size(); ++i) {
    const Path at = element(path, i);
    if (!expectKeys(ctx, section[i], at, {"description", "asWritten"})) return false;
    const auto written = optionalBool(ctx, section[i], "asWritten", at);
    if (!ctx.error.empty()) return false;
    asWritten.push_back(written.value_or(false));
    const auto it = section[i].find("description");
    if (it == section[i].end()) {
      sources.emplace_back();
      continue;
    }
    const Path descAt = member(at, "description");
    if (!expectObject(ctx, *it, descAt)) return false;
    Dict description;
    description.entries.reserve(it->size());
    for (const auto& item : it->items()) {
      auto value = readValue(ctx, item.value(), member(descAt, item.key()));
      if (!value) return false;
      description.entries.emplace_back(item.key(), std::move(*value));
    }
    sources.emplace_back(std::move(description));
  }
  out.powerSources = std::make_shared<SimPowerSources>(std::move(sources), std::move(asWritten), out.registry);
  return true;
}

}  // namespace pendra::platform::sim
