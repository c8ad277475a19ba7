#include "platform/volumes.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
Volumes::~Volumes() = default;

std::optional<VolumeCapacity> Volumes::capacity(std::string_view) { return std::nullopt; }

}  // namespace pendra::platform
