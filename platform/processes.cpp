#include "platform/processes.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
Processes::~Processes() = default;

int Processes::listIds(std::span<std::int32_t>) { return 0; }

int Processes::usage(std::int32_t, UsageRecord&) { return -1; }

}  // namespace pendra::platform
