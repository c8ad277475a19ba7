#pragma once
// Capacity of the volume that holds a path.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pendra::platform {

struct VolumeCapacity {
  std::optional<std::int64_t> available;
  std::optional<std::int64_t> total;
};

class Volumes {
 public:
  virtual ~Volumes();
  // Absent when the request as a whole fails.
  virtual std::optional<VolumeCapacity> capacity(std::string_view path);
};

}  // namespace pendra::platform
