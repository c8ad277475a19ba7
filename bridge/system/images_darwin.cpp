// macOS: the dynamic loader's list of images.
#include <dlfcn.h>
#include <mach-o/dyld.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/system/images.h"

namespace pendra::bridge::system {
namespace {

constexpr std::string_view kImageName = "/auren_bridge.node";

}  // namespace

std::string ownImage() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownImage), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::vector<std::string> loadedImages() {
  std::vector<std::string> images;
  const std::uint32_t count = ::_dyld_image_count();
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* name = ::_dyld_get_image_name(i);
    if (name != nullptr && std::string_view(name).ends_with(kImageName)) images.emplace_back(name);
  }
  return images;
}

}  // namespace pendra::bridge::system
