#pragma once
// The example machines: every description in examples/machines/, by name
// (the file's name without ".json"), in name order. A new machine is tested
// as soon as its file is there.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pendra::testing {

inline std::string exampleMachinePath(const std::string& name) {
  return std::string(PENDRA_SOURCE_DIR "/examples/machines/") + name + ".json";
}

inline std::vector<std::string> exampleMachines() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(PENDRA_SOURCE_DIR "/examples/machines"))
    if (e.is_regular_file() && e.path().extension() == ".json") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pendra::testing
