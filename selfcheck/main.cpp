// pendra-selfcheck: the guesses the macOS backend makes, each asked of this
// machine once, one line each: "yes", "no" or "cannot tell", the guess, and
// what the machine answered. Exit 0 whatever the answers: it reports, it
// does not judge. PENDRA_MACHINE runs it on a described machine instead.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/sim/entry.h"
#include "selfcheck/checks.h"

namespace {

// About a fifth of a second of processor time.
void busy() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  volatile std::uint64_t x = 1;
  while (std::chrono::steady_clock::now() < until) x = x * 6364136223846793005ull + 1;
}

}  // namespace

int main() {
  pendra::platform::Platform machine;
  if (const char* file = std::getenv("PENDRA_MACHINE"); file != nullptr && file[0] != '\0') {
    auto loaded = pendra::platform::sim::loadSimulated({file, nullptr, nullptr},
                                                       std::make_shared<pendra::platform::SystemClock>());
    if (!loaded.platform) {
      std::fprintf(stderr, "pendra-selfcheck: %s\n", loaded.error.c_str());
      return 2;
    }
    machine = std::move(*loaded.platform);
  } else {
    machine = pendra::platform::nativePlatform();
#if !defined(__APPLE__)
    std::printf("not a Mac: the answers below are this system's backend's, and confirm nothing\n");
#endif
  }
  for (const auto& f : pendra::selfcheck::selfCheck(machine, static_cast<std::int32_t>(::getpid()), busy))
    std::printf("%s\n", pendra::selfcheck::findingLine(f).c_str());
  // The machine's description for a report comes from the collector once it
  // can write one (pendra-sensors --describe); until then this says so.
  std::printf("cannot tell: the machine's description for a report: this build's pendra-sensors cannot write one yet\n");
  return 0;
}
