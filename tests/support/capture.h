#pragma once
// Standard output and error as a test sees them: an in-memory stream handed
// to the code under test, and the program itself run in a shell.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempfolder.h"

namespace pendra::testing {

// An in-memory stream standing in for standard output or standard error.
class Capture {
 public:
  Capture() : file_(open_memstream(&data_, &size_)) {}
  ~Capture() {
    std::fclose(file_);
    std::free(data_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::FILE* file() { return file_; }
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

// The collector program with `env` assignments before it, for what only a
// process shows: exit status and its two streams.
inline ProgramRun runProgram(const std::string& env, const std::string& args) {
  // Tests run in parallel processes: every run gets files of its own.
  const TempFolder folder;
  const std::string outFile = folder.file("out"), errFile = folder.file("err");
  const std::string cmd =
      env + " " PENDRA_BINARY_DIR "/pendra-sensors " + args + " >" + outFile + " 2>" + errFile;
  const int raw = std::system(cmd.c_str());
  auto slurp = [](const std::string& f) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(outFile), slurp(errFile)};
}

}  // namespace pendra::testing
