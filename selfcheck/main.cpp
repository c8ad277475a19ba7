// pendra-selfcheck: the guesses the macOS backend makes, each asked of this
// machine once, one line each: "yes", "no" or "cannot tell", the guess, and
// what the machine answered. Exit 0 whatever the answers: it reports, it
// does not judge. PENDRA_MACHINE runs it on a described machine instead.
//
//   pendra-selfcheck [--describe PATH]
//
// --describe also writes the machine's description for a report, as
// `pendra-sensors --describe PATH --fan-keys` does (names, serials and
// addresses replaced), and says where; an exit status of 1 when it cannot.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "collector/describe.h"
#include "platform/sim/entry.h"
#include "selfcheck/checks.h"

namespace {

// About a fifth of a second of processor time.
void busy() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  volatile std::uint64_t x = 1;
  while (std::chrono::steady_clock::now() < until) x = x * 6364136223846793005ull + 1;
}

// The machine asked: the described one PENDRA_MACHINE names, else this one.
std::optional<pendra::platform::Platform> machineToAsk() {
  if (const char* file = std::getenv("PENDRA_MACHINE"); file != nullptr && file[0] != '\0') {
    auto loaded = pendra::platform::sim::loadSimulated({file, nullptr, nullptr},
                                                       std::make_shared<pendra::platform::SystemClock>());
    if (!loaded.platform) {
      std::fprintf(stderr, "pendra-selfcheck: %s\n", loaded.error.c_str());
      return std::nullopt;
    }
    return std::move(*loaded.platform);
  }
  return pendra::platform::nativePlatform();
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> describePath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--describe" && i + 1 < argc && argv[i + 1][0] != '\0') {
      describePath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: pendra-selfcheck [--describe PATH]\n");
      return 2;
    }
  }
  auto machine = machineToAsk();
  if (!machine) return 2;
#if !defined(__APPLE__)
  if (std::getenv("PENDRA_MACHINE") == nullptr || std::getenv("PENDRA_MACHINE")[0] == '\0')
    std::printf("not a Mac: the answers below are this system's backend's, and confirm nothing\n");
#endif
  for (const auto& f : pendra::selfcheck::selfCheck(*machine, static_cast<std::int32_t>(::getpid()), busy))
    std::printf("%s\n", pendra::selfcheck::findingLine(f).c_str());
  if (!describePath) {
    std::printf("cannot tell: the machine's description for a report: run with --describe PATH to write it\n");
    return 0;
  }
  // Described afresh, as pendra-sensors would see it, not after the checks' own questions.
  auto described = machineToAsk();
  if (!described) return 1;
  pendra::collector::DescribeArgs args;
  args.path = *describePath;
  args.fanKeys = true;
  std::fflush(stdout);
  if (pendra::collector::runDescribe(args, *described, stdout, stderr) != 0) {
    std::printf("no: the machine's description for a report: not written (see above)\n");
    return 1;
  }
  std::printf("yes: the machine's description for a report: written to %s; attach it to the report\n",
              describePath->c_str());
  return 0;
}
