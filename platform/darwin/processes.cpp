// Running processes and their resource usage (libproc). A process of another
// user is refused to a caller that is not the superuser, so a collector run
// as a user lists only that user's processes' energy.

#include <libproc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

#include "platform/darwin/sources.h"
#include "platform/darwin/usage.h"

namespace pendra::platform::darwin {
namespace {

int rusage(std::int32_t pid, int flavor, UsageRecord& record) {
  // The call takes the record's address cast to this odd pointer type.
  return proc_pid_rusage(pid, flavor, reinterpret_cast<rusage_info_t*>(record.data())) == 0 ? 0 : errno;
}

class DarwinProcesses final : public Processes {
 public:
  int listIds(std::span<std::int32_t> ids) override {
    const auto bytes = static_cast<int>(std::min<std::size_t>(ids.size_bytes(), 1u << 30));
    return proc_listpids(PROC_ALL_PIDS, 0, ids.data(), bytes);
  }

  int usage(std::int32_t pid, UsageRecord& record) override { return records_.read(pid, record); }

 private:
  UsageRecords records_{rusage};
};

}  // namespace

std::shared_ptr<Processes> makeProcesses() { return std::make_shared<DarwinProcesses>(); }

}  // namespace pendra::platform::darwin
