#pragma once
// A fan fixture tree copied into a temporary folder of its own, so that the
// writes of a test land in files it can read back, with the folder where
// the fans' original modes are saved beside it. Removed with its folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tempfolder.h"

namespace pendra::testing {

// The fan fixtures' chip with its fans, as the backend finds it.
inline constexpr const char* kNct = "sys/class/hwmon/hwmon0/";

class FanTree {
 public:
  explicit FanTree(const std::string& fixture) {
    if (folder_.path().empty()) return;
    std::filesystem::copy(std::string(PENDRA_SOURCE_DIR) + "/tests/linux/fixtures/" + fixture, root(),
                          std::filesystem::copy_options::recursive);
  }

  const std::string& dir() const { return folder_.path(); }
  std::string root() const { return folder_.file("root"); }
  std::string saved() const { return folder_.file("saved"); }
  std::string path(const std::string& relative) const { return root() + "/" + relative; }

  // A file of the tree as its text, without the line feed at the end.
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative));
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
  }
  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(path(relative), std::ios::trunc) << text << "\n";
  }
  bool savedExists() const { return std::filesystem::exists(saved() + "/saved-modes"); }

 private:
  TempFolder folder_;
};

}  // namespace pendra::testing
