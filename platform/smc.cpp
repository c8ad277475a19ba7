#include "platform/smc.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
SMCTransport::~SMCTransport() = default;

std::optional<std::uint32_t> SMCTransport::openService(std::string_view) { return std::nullopt; }

int SMCTransport::callStructMethod(std::uint32_t, std::uint32_t, const SMCBlock&, SMCBlock&) { return -1; }

void SMCTransport::close(std::uint32_t) {}

std::string SMCTransport::ownerLock() { return {}; }

std::optional<SMCTransport::FanSource> SMCTransport::fanSource(std::size_t) { return std::nullopt; }

}  // namespace pendra::platform
