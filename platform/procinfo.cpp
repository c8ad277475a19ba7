#include "platform/procinfo.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
ProcessInfo::~ProcessInfo() = default;

std::optional<double> ProcessInfo::systemUptime() { return std::nullopt; }

int ProcessInfo::thermalState() { return 0; }

std::optional<std::string> ProcessInfo::distributionName() { return std::nullopt; }

}  // namespace pendra::platform
