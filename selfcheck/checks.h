#pragma once
// The first run's self-check: every guess the macOS backend makes about a
// system it was built without, asked of the machine once, each with whether
// this machine bears it out. The guesses come from public reports and the
// platform's open-source releases; only a Mac can confirm them.

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pendra::selfcheck {

enum class Verdict { bornOut, notBornOut, cannotTell };

struct Finding {
  std::string guess;   // what the backend takes for granted
  Verdict verdict = Verdict::cannotTell;
  std::string seen;    // what this machine answered
};

// Burns some processor time of this process, so its energy counter moves.
using Busy = std::function<void()>;

// Asks every source once, in a fixed order. `self` is this process's id,
// whose usage record is read before and after `busy`.
std::vector<Finding> selfCheck(platform::Platform& machine, std::int32_t self, const Busy& busy);

// "yes", "no" or "cannot tell", then the guess and what was seen, one line.
std::string findingLine(const Finding& f);

}  // namespace pendra::selfcheck
