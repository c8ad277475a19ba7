// Linux: the loader's list of loaded objects (dl_iterate_phdr).
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/system/images.h"

namespace pendra::bridge::system {
namespace {

constexpr std::string_view kImageName = "/auren_bridge_functions.so";

int collect(dl_phdr_info* info, size_t, void* data) {
  // The main program is listed with an empty name, which the suffix test turns away.
  const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  if (name.ends_with(kImageName)) static_cast<std::vector<std::string>*>(data)->emplace_back(name);
  // Zero asks for the next object; any other value ends the walk, and later copies would go
  // unlisted.
  return 0;
}

}  // namespace

std::vector<std::string> loadedImages() {
  std::vector<std::string> images;
  ::dl_iterate_phdr(collect, &images);
  return images;
}

}  // namespace pendra::bridge::system
