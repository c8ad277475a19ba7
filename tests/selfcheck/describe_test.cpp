// The self-check program's description for a report: written where asked,
// and one that loads as a machine again; asked without a path, it says how.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/sim/entry.h"
#include "tests/support/tempfolder.h"

namespace pendra::selfcheck {
namespace {

// Both paths are joined from compile-time definitions, so the tests find the program and the
// example machine whatever folder they run in.
const std::string kSelfCheck = PENDRA_BINARY_DIR "/pendra-selfcheck";
const std::string kMachine = PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json";

// Exit status and standard output of a shell command.
std::pair<int, std::string> run(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char chunk[4096];
  // Reads until end of output before pclose waits for the command, since a command that fills the
  // pipe would otherwise block and the wait would not end.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
  const int status = ::pclose(p);
  // A shell ended by a signal has no exit code, so -1 takes its place, which matches neither
  // status expected below.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(SelfCheckProgram, WritesTheDescriptionThatLoadsAgain) {
  const testing::TempFolder folder;
  const std::string path = folder.file("machine.json");
  const auto [status, out] = run("PENDRA_MACHINE='" + kMachine + "' '" + kSelfCheck + "' --describe '" + path + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("yes: the machine's description for a report: written to " + path), std::string::npos) << out;
  // Feeds the written file back through the loader. A non-null platform shows that the description
  // is complete enough to load, and the error text explains a failure.
  auto loaded = platform::sim::loadSimulated({path.c_str(), nullptr, nullptr}, std::make_shared<platform::SystemClock>());
  EXPECT_TRUE(loaded.platform) << loaded.error;
}

TEST(SelfCheckProgram, WithoutAPathItSaysHowAndWritesNothing) {
  const testing::TempFolder folder;
  // Starting in the empty folder means that a file written under a relative name would show up in
  // the is_empty check below.
  const auto [status, out] = run("cd '" + folder.path() + "' && PENDRA_MACHINE='" + kMachine + "' '" + kSelfCheck + "'");
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("cannot tell: the machine's description for a report: run with --describe PATH"),
            std::string::npos)
      << out;
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// The folder exists but no/such inside it does not, so opening the file fails whatever the user's
// permissions are. Standard error is joined to the captured output to show in a failure message.
TEST(SelfCheckProgram, ADescriptionThatCannotBeWrittenFails) {
  const testing::TempFolder folder;
  const auto [status, out] =
      run("PENDRA_MACHINE='" + kMachine + "' '" + kSelfCheck + "' --describe '" + folder.path() + "/no/such/m.json' 2>&1");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("no: the machine's description for a report: not written"), std::string::npos) << out;
}

}  // namespace
}  // namespace pendra::selfcheck
