#include "platform/powersources.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
PowerSources::~PowerSources() = default;

std::optional<std::vector<PowerSourceId>> PowerSources::sources() { return std::nullopt; }

std::optional<Dict> PowerSources::description(PowerSourceId) { return std::nullopt; }

}  // namespace pendra::platform
