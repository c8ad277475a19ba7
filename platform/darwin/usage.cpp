/*
 * Tries version 6 first; one EINVAL moves the object to version 4 for good. The record is cleared
 * before each call.
 */
#include "platform/darwin/usage.h"

#include <cerrno>

namespace pendra::platform::darwin {

int UsageRecords::read(std::int32_t pid, UsageRecord& record) {
  if (!newestRefused_) {
    record.fill(0);
    const int err = call_(pid, kUsageV6, record);
    if (err != EINVAL) return err;
    newestRefused_ = true;
  }
  record.fill(0);
  return call_(pid, kUsageV4, record);
}

}  // namespace pendra::platform::darwin
