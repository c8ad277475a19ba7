#pragma once
// Process resource-usage records: the newest version the system answers.
// Version 6 (from macOS 13) carries the energy in nanojoules; a system that
// refuses it for the flavour itself (EINVAL) gets version 4 from then on,
// whose billed energy stands at the same offset.

#include <cstdint>
#include <functional>

#include "platform/processes.h"

namespace pendra::platform::darwin {

inline constexpr int kUsageV6 = 6;  // RUSAGE_INFO_V6
inline constexpr int kUsageV4 = 4;  // RUSAGE_INFO_V4

class UsageRecords {
 public:
  // One call of proc_pid_rusage: 0 on success, else the errno it set.
  using Call = std::function<int(std::int32_t pid, int flavor, UsageRecord& record)>;
  explicit UsageRecords(Call call) : call_(std::move(call)) {}

  // 0 on success, with `record` filled (and zero past the older version's
  // end); else the errno of the last call made.
  int read(std::int32_t pid, UsageRecord& record);

 private:
  Call call_;
  bool newestRefused_ = false;
};

}  // namespace pendra::platform::darwin
