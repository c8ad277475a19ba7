#include "platform/interfaces.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
Interfaces::~Interfaces() = default;

std::optional<std::vector<InterfaceEntry>> Interfaces::list() { return std::nullopt; }

}  // namespace pendra::platform
