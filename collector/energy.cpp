#include "collector/energy.h"

#include <cstdio>

extern "C" void pendra_dump_process_energy(void) {
  // Not built yet: no processes are measured.
  std::fputs("{}\n", stdout);
  std::fflush(stdout);
}
