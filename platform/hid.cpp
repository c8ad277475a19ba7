#include "platform/hid.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
HIDEvents::~HIDEvents() = default;

bool HIDEvents::hasFunction(std::string_view) { return false; }

std::optional<HIDClient> HIDEvents::createClient() { return std::nullopt; }

void HIDEvents::setMatching(HIDClient, const Dict&) {}

std::optional<std::vector<std::optional<HIDService>>> HIDEvents::copyServices(HIDClient) {
  return std::nullopt;
}

void HIDEvents::releaseClient(HIDClient) {}

}  // namespace pendra::platform
