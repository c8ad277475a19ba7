// Descriptions that are damaged, hostile or endless, fed to the program
// itself: each is refused with one line on standard error and exit 2, under
// a memory limit and the default stack, never a crash or a partial load.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/tempfolder.h"

namespace pendra::platform::sim {
namespace {

struct Hostile {
  const char* name;
  std::string text;      // written to a file, unless `file` names one
  const char* file;      // an existing file to use instead
  const char* fileName;  // the file's own name in the test's folder
  const char* expect;    // a part of the one line
};
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

// The sanitizers reserve far more address space than any limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct ProgramRun {
  int status = -1;
  std::string err;
};

ProgramRun runWith(const std::string& machineFile, const testing::TempFolder& folder) {
  const std::string errFile = folder.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!kSanitized) {
      const rlimit mem{256u << 20, 256u << 20};
      ::setrlimit(RLIMIT_AS, &mem);
    }
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(err, 2);
    ::dup2(null, 1);
    ::setenv("PENDRA_MACHINE", machineFile.c_str(), 1);
    ::execl(PENDRA_BINARY_DIR "/pendra-sensors", "pendra-sensors", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ss.str()};
}

std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

class SimHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(SimHostile, RefusedWithOneLineAndExitTwo) {
  const Hostile& h = GetParam();
  const testing::TempFolder folder;
  std::string path = h.file != nullptr ? h.file : folder.file(h.fileName);
  if (h.file == nullptr) std::ofstream(path, std::ios::binary) << h.text;
  const ProgramRun r = runWith(path, folder);
  EXPECT_EQ(r.status, 2) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find(h.expect), std::string::npos) << r.err;
  for (char c : r.err.substr(0, r.err.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimHostile,
    ::testing::Values(
        Hostile{"DeepNesting", R"({"registry": [{"class": "A", "properties": {"x": )" + repeat("[", 200000) + repeat("]", 200000) + "}}]}",
                nullptr,
                "deep.json", "nested deeper than 32 levels"},
        Hostile{"Endless", "", "/dev/zero", nullptr, "/dev/zero: not a regular file"},
        Hostile{"LargerThanAnyDescription", "{\"description\": \"" + std::string(5u << 20, 'x') + "\"}", nullptr,
                "large.json", "larger than 4194304 bytes"},
        Hostile{"MoreProcessorsThanAnyMachine",
                R"({"hostStats": {"processors": [)" +
                    repeat(R"({"count": 1024, "user": 1, "system": 1, "idle": 1}, )", 3) +
                    R"({"count": 1, "user": 1, "system": 1, "idle": 1}]}})",
                nullptr, "cpus.json", "hostStats.processors[1]: more than 1024 processors in all"},
        Hostile{"BytesAfterTheDocument", R"({"processInfo": {"uptimeSec": 1}} {"smc": {}})", nullptr, "trailing.json",
                "not valid JSON"},
        Hostile{"DuplicateSection", R"({"smc": {}, "hid": {}, "smc": {"services": []}})", nullptr, "dup.json",
                "smc: given twice"},
        Hostile{"DuplicateMember", R"({"sysctl": {"hw.model": "A", "hw.model": "B"}})", nullptr, "dupmember.json",
                "sysctl.hw.model: given twice"},
        Hostile{"NullSection", R"({"smc": null})", nullptr, "null.json", "smc: null is not a value"},
        Hostile{"ControlCharactersInAName", "{\"sys\\nctl\\u001b[2J\": {}}", nullptr, "names.json",
                "sys\\x0actl\\x1b[2J: unknown section"},
        Hostile{"InvalidUtf8InAName", "{\"a\xff\": {}}", nullptr, "utf8.json", "utf8.json: not valid JSON (at byte 4)"},
        Hostile{"ControlCharactersInThePath", "{]", nullptr, "line\nbreak\x1b.json", "line\\x0abreak\\x1b.json"},
        // The parser alone would read each of these as if the file ended at the NUL.
        Hostile{"NulAfterTheDocument", std::string("{\"sysctl\":{}}\0THIS IS NOT JSON", 30), nullptr, "nul.json",
                "nul.json: not valid JSON (a NUL byte at byte 14)"},
        Hostile{"NulAlone", std::string(1, '\0'), nullptr, "nulalone.json", "not valid JSON (a NUL byte at byte 1)"},
        Hostile{"NulInAString", std::string("{\"description\": \"a\0b\"}", 22), nullptr, "nulstring.json",
                "not valid JSON (a NUL byte at byte 19)"},
        Hostile{"NumberBeyondADouble", R"({"processInfo": {"uptimeSec": 1e400}})", nullptr, "big.json",
                "a number out of range"}));

}  // namespace
}  // namespace pendra::platform::sim
