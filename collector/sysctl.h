#pragma once
// Readers of named system values; a value that cannot be read gives "" or 0.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sysctl.h"

namespace pendra::collector {

std::string sysctlString(platform::Sysctl& sysctl, std::string_view name);
std::uint64_t sysctlU64(platform::Sysctl& sysctl, std::string_view name);
std::int64_t sysctlInt(platform::Sysctl& sysctl, std::string_view name);

}  // namespace pendra::collector
