#pragma once
// The simulated machine: a platform whose every answer comes from a JSON
// machine description (docs/machine-description.md).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace pendra::platform::sim {

struct LoadResult {
  std::optional<Platform> platform;
  std::string error;  // one line naming the file and the problem
};

LoadResult loadMachineFile(const std::string& path, std::shared_ptr<Clock> clock);

// `name` stands for the file in error messages.
LoadResult loadMachineText(std::string_view text, std::string_view name, std::shared_ptr<Clock> clock);

}  // namespace pendra::platform::sim
