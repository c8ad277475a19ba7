// The description's "networkStore" section: the store's values by key. A
// machine without the section has no store to open.

#include <map>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// Serves a fixed map of values by key, read once from the description. buildNetworkStore()
// converts every member first and creates the store only if all succeed, so one bad value leaves
// out.networkStore untouched.
class SimNetworkStore final : public NetworkStore {
 public:
  explicit SimNetworkStore(std::map<std::string, Value, std::less<>> values) : values_(std::move(values)) {}
  // Only an empty client name is refused; opening changes no state.
  bool open(std::string_view clientName) override { return !clientName.empty(); }
  // The caller gets its own copy, and an unknown key gives no value. The map's transparent
  // std::less<> lets find() take the string_view without building a string.
  std::optional<Value> copyValue(std::string_view key) override {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace

bool buildNetworkStore(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "networkStore";
  if (!expectObject(ctx, section, path)) return false;
  std::map<std::string, Value, std::less<>> values;
  for (const auto& item : section.items()) {
    auto v = readValue(ctx, item.value(), member(path, item.key()));
    if (!v) return false;
    values.emplace(item.key(), std::move(*v));
  }
  out.networkStore = std::make_shared<SimNetworkStore>(std::move(values));
  return true;
}

}  // namespace pendra::platform::sim
