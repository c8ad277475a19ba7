// macOS: the dynamic loader's list of images.
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/system/images.h"

namespace pendra::bridge::system {
namespace {

// The leading slash makes the suffix cover a whole file name, so "/x/my_auren_bridge.node" is
// passed over.
constexpr std::string_view kImageName = "/auren_bridge.node";

}  // namespace

std::vector<std::string> loadedImages() {
  std::vector<std::string> images;
  const std::uint32_t count = ::_dyld_image_count();
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* name = ::_dyld_get_image_name(i);
    // The name is null when the index lies past the end, as after an unload since the count.
    if (name != nullptr && std::string_view(name).ends_with(kImageName)) images.emplace_back(name);
  }
  return images;
}

}  // namespace pendra::bridge::system
