#pragma once
// The Linux fixture trees: where they are, and a copy of one in a temporary
// folder of the test's own, for tests that change the tree under the backend.

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/tempfolder.h"

namespace pendra::testing {

inline std::string fixturePath(const std::string& name) {
  return std::string(PENDRA_SOURCE_DIR) + "/tests/linux/fixtures/" + name;
}

class FixtureTree {
 public:
  // An empty tree for a null name.
  explicit FixtureTree(const char* name) : root_(folder_.path()) {
    if (name != nullptr) plug(name);
  }
  std::string root() const { return root_.string(); }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }
  void write(const std::string& relative, const std::string& text) const {
    std::filesystem::create_directories(path(relative).parent_path());
    std::ofstream(path(relative)) << text;
  }
  // Another fixture's files laid over this tree, as a device that appears.
  void plug(const char* name) const {
    namespace fs = std::filesystem;
    fs::copy(fixturePath(name), root_,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
  }

 private:
  TempFolder folder_;
  std::filesystem::path root_;
};

}  // namespace pendra::testing
