#include "platform/netstore.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
NetworkStore::~NetworkStore() = default;

bool NetworkStore::open(std::string_view) { return false; }

std::optional<Value> NetworkStore::copyValue(std::string_view) { return std::nullopt; }

}  // namespace pendra::platform
