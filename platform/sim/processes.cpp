// The description's "processes" section: the process list in its order,
// each process with the energy figures of its resource-usage record.

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

struct SimProcess {
  std::int32_t pid = 0;
  std::uint64_t energyNj = 0;
  std::uint64_t billedEnergy = 0;
  bool noUsage = false;  // the record cannot be read (a process that is gone, say)
};

class SimProcesses final : public Processes {
 public:
  explicit SimProcesses(std::vector<SimProcess> list) : list_(std::move(list)) {
    // A record is looked up per listed id; the first entry of an id holds it.
    byPid_.reserve(list_.size());
    for (std::size_t i = 0; i < list_.size(); ++i) byPid_.try_emplace(list_[i].pid, i);
  }

  int listIds(std::span<std::int32_t> ids) override {
    // Like the system's call: as many as fit, the rest left out.
    const std::size_t n = std::min(ids.size(), list_.size());
    for (std::size_t i = 0; i < n; ++i) ids[i] = list_[i].pid;
    return static_cast<int>(n * sizeof(std::int32_t));
  }

  int usage(std::int32_t pid, UsageRecord& record) override {
    const auto it = byPid_.find(pid);
    if (it == byPid_.end() || list_[it->second].noUsage) return -1;
    const SimProcess& p = list_[it->second];
    record.fill(0);
    setUsageField(record, usagerecord::kEnergyNj, p.energyNj);
    setUsageField(record, usagerecord::kBilledEnergy, p.billedEnergy);
    return 0;
  }

 private:
  std::vector<SimProcess> list_;
  std::unordered_map<std::int32_t, std::size_t> byPid_;
};

constexpr std::int64_t kMaxEnergy = std::numeric_limits<std::int64_t>::max();

}  // namespace

bool buildProcesses(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "processes";
  if (!expectArray(ctx, section, path)) return false;
  std::vector<SimProcess> list;
  list.reserve(section.size());
  for (std::size_t i = 0; i < section.size(); ++i) {
    const Node& j = section[i];
    const Path at = element(path, i);
    if (!expectKeys(ctx, j, at, {"pid", "energyNj", "billedEnergy", "noUsage"})) return false;
    const auto pid = requiredInteger(ctx, j, "pid", at, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    const auto energy = optionalInteger(ctx, j, "energyNj", at, 0, kMaxEnergy);
    const auto billed = optionalInteger(ctx, j, "billedEnergy", at, 0, kMaxEnergy);
    const auto noUsage = optionalBool(ctx, j, "noUsage", at);
    if (!ctx.error.empty()) return false;
    list.push_back({static_cast<std::int32_t>(*pid), static_cast<std::uint64_t>(energy.value_or(0)),
                    static_cast<std::uint64_t>(billed.value_or(0)), noUsage.value_or(false)});
  }
  out.processes = std::make_shared<SimProcesses>(std::move(list));
  return true;
}

}  // namespace pendra::platform::sim
