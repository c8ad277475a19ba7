#pragma once
// A fan fixture tree copied into a temporary folder of its own, so that the
// writes of a test land in files it can read back, with the folder where
// the fans' original modes are saved beside it. Removed when it goes.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pendra::testing {

class FanTree {
 public:
  explicit FanTree(const std::string& fixture) {
    char dir[] = "/tmp/pendra-fans-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "no temporary folder";
      return;
    }
    dir_ = dir;
    std::filesystem::copy(std::string(PENDRA_SOURCE_DIR) + "/tests/linux/fixtures/" + fixture, root(),
                          std::filesystem::copy_options::recursive);
  }
  ~FanTree() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  FanTree(const FanTree&) = delete;
  FanTree& operator=(const FanTree&) = delete;

  const std::string& dir() const { return dir_; }
  std::string root() const { return dir_ + "/root"; }
  std::string saved() const { return dir_ + "/saved"; }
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
  std::string dir_;
};

}  // namespace pendra::testing
