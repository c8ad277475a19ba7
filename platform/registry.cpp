#include "platform/registry.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
Registry::~Registry() = default;

std::optional<std::vector<EntryId>> Registry::matchingServices(std::string_view) { return std::nullopt; }

std::optional<Dict> Registry::properties(EntryId) { return std::nullopt; }

std::optional<Value> Registry::property(EntryId, std::string_view) { return std::nullopt; }

std::optional<std::vector<EntryId>> Registry::children(EntryId, std::string_view) { return std::nullopt; }

}  // namespace pendra::platform
