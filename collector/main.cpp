// pendra-sensors: one JSON snapshot of the machine per line.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "collector/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  auto choice = pendra::platform::choosePlatform(std::getenv("PENDRA_MACHINE"));
  if (!choice.platform) {
    std::fprintf(stderr, "pendra-sensors: %s\n", choice.error.c_str());
    return 2;
  }
  return pendra::collector::runCollector(args, *choice.platform, stdout, stderr,
                                         [](std::uint32_t us) { ::usleep(us); });
}
