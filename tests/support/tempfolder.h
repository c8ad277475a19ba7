#pragma once
// A folder of the test's own, made afresh under the temporary folder and
// removed with everything in it when the object goes: tests running at the
// same time, in one run or in two, never share a file.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pendra::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string base = ::testing::TempDir();
    if (base.ends_with('/')) base.pop_back();
    std::string pattern = base + "/pendra-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot make a temporary folder from " << pattern;
    }
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace pendra::testing
