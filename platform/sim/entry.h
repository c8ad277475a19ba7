#pragma once
// The simulated machine as a program's entry picks it: the description and
// the SMC's files beside it, named by the entry (from its environment:
// PENDRA_MACHINE, PENDRA_SMC_STATE, PENDRA_SMC_TRACE) and nowhere deeper.

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/sim/machine.h"

namespace pendra::platform::sim {

// Each a path, or null or empty for none.
struct SimulatedFiles {
  const char* description = nullptr;
  const char* smcState = nullptr;  // the SMC shared with every process naming this file
  const char* smcTrace = nullptr;  // one line per SMC write that takes
};

struct SMCFiles {
  std::string state;
  std::string trace;
};

// Gives a loaded machine's SMC its files. The reason, in one line, when one
// cannot be used (a symbolic link, not a regular file, damaged, another
// machine's); nothing is waited on.
std::optional<std::string> attachSmcFiles(Platform& machine, const SMCFiles& files);

// Loads the description and attaches the files. A description that is not
// a regular file (a FIFO, a device, a folder) is refused without being read.
LoadResult loadSimulated(const SimulatedFiles& files, std::shared_ptr<Clock> clock);

}  // namespace pendra::platform::sim
