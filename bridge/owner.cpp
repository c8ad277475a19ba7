#include "bridge/owner.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "bridge/forever.h"
#include "bridge/system/images.h"

namespace pendra::bridge {
namespace {

using OwnerQuery = const char* (*)();

// The path of the image this code is in, as the loader lists it.
std::string ownImage() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownImage), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

// This copy's path while it runs the updater; empty otherwise. Only the main
// thread writes or reads it; it holds no heap block (see forever).
using Path = std::array<char, 4096>;
Path& owned() { return forever<Path>(); }

}  // namespace

void setOwner(bool owns) {
  Path& path = owned();
  path.fill('\0');
  if (owns) {
    const std::string self = ownImage();
    std::memcpy(path.data(), self.data(), std::min(self.size(), path.size() - 1));
  }
}

std::optional<std::string> otherOwner() {
  const std::string self = ownImage();
  for (const std::string& image : system::loadedImages()) {
    if (image == self) continue;
    // Already loaded: only its handle is taken, and given back.
    void* handle = ::dlopen(image.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    if (handle == nullptr) continue;
    std::optional<std::string> owner;
    if (const auto query = reinterpret_cast<OwnerQuery>(::dlsym(handle, "pendra_bridge_updater_owner"))) {
      if (const char* path = query(); path != nullptr && *path != '\0') owner = path;
    }
    ::dlclose(handle);
    if (owner) return owner;
  }
  return std::nullopt;
}

}  // namespace pendra::bridge

extern "C" const char* pendra_bridge_updater_owner() {
  const auto& path = pendra::bridge::owned();
  return path[0] == '\0' ? nullptr : path.data();
}
