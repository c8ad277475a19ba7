// pendra-sensors: one JSON snapshot of the machine per line.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collector/entry.h"
#include "platform/sim/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // A machine description stands in for the machine this runs on.
  pendra::platform::Platform machine;
  if (const char* file = std::getenv("PENDRA_MACHINE"); file != nullptr && file[0] != '\0') {
    const pendra::platform::sim::SimulatedFiles files{file, std::getenv("PENDRA_SMC_STATE"),
                                                      std::getenv("PENDRA_SMC_TRACE")};
    auto loaded = pendra::platform::sim::loadSimulated(files, std::make_shared<pendra::platform::SystemClock>());
    if (!loaded.platform) {
      std::fprintf(stderr, "pendra-sensors: %s\n", loaded.error.c_str());
      return 2;
    }
    machine = std::move(*loaded.platform);
  } else {
    machine = pendra::platform::nativePlatform();
  }
  return pendra::collector::runCollector(args, machine, stdout, stderr,
                                         [](std::uint32_t us) {
                                           if (us != 0) ::usleep(us);  // no pause: no system call either
                                         });
}
