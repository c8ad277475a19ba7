#pragma once
// "--describe": one snapshot through the recording machine, written out as
// the machine description that replays it (docs/machine-description.md).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace pendra::collector {

struct DescribeArgs {
  std::optional<std::string> path;          // --describe PATH; absent or "-": standard output
  std::optional<std::string> snapshotPath;  // --snapshot PATH: the describing run's snapshot line too
  bool fanKeys = false;                     // --fan-keys: also the keys the fan daemon reads and drives
  bool keepIdentity = false;                // --keep-identity: names, serials and addresses as they are
  std::string error;                        // a flag without its value, two outputs on one stream,
                                            // a flag of another way to run (--watch, --listen, ...)
};

// Absent when the arguments ask for no description. "--describe" takes the
// next argument as its path unless that begins with "--".
std::optional<DescribeArgs> describeArgs(const std::vector<std::string>& args);

// Describes `machine`: exit status 0, 1 when a source's answer cannot be
// described or an output cannot be written (one line on `err`, and no file
// left behind), 2 for bad arguments.
int runDescribe(const DescribeArgs& a, platform::Platform& machine, std::FILE* out, std::FILE* err);

}  // namespace pendra::collector
