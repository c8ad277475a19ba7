#pragma once
// The files of the add-on loaded in this process, as the dynamic loader
// lists them: one small file per system answers it (images_<system>.cpp),
// picked by the build.

#include <string>
#include <vector>

namespace pendra::bridge::system {

// The path of every image of the add-on's functions loaded in the process
// (this copy's among them), by the file name they all share: on Linux
// "auren_bridge_functions.so", on macOS "auren_bridge.node".
std::vector<std::string> loadedImages();

}  // namespace pendra::bridge::system
