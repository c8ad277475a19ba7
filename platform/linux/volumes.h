#pragma once
// Volume capacities on Linux, from the file system that holds the path.

#include <optional>
#include <string>
#include <string_view>

#include "platform/volumes.h"

namespace pendra::platform::kernel {

class LinuxVolumes final : public Volumes {
 public:
  explicit LinuxVolumes(std::string root) : root_(std::move(root)) {}
  std::optional<VolumeCapacity> capacity(std::string_view path) override;

 private:
  std::string root_;
};

}  // namespace pendra::platform::kernel
