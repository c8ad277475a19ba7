#pragma once
// The running processes: their ids, and each one's resource-usage record
// with the energy it has used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace pendra::platform {

// The resource-usage record a process's energy is read from. Its layout is
// the system's; only the fields this product reads are named, by offset, so
// both sides (readers and every backend that fills a record) place them alike.
inline constexpr std::size_t kUsageRecordSize = 464;
using UsageRecord = std::array<std::uint8_t, kUsageRecordSize>;

namespace usagerecord {
inline constexpr std::size_t kBilledEnergy = 264;  // uint64, "ri_billed_energy"
inline constexpr std::size_t kEnergyNj = 336;      // uint64, "ri_energy_nj", nanojoules
}  // namespace usagerecord

// A 64-bit field in the machine's byte order.
inline std::uint64_t usageField(const UsageRecord& r, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, r.data() + offset, sizeof v);
  return v;
}
inline void setUsageField(UsageRecord& r, std::size_t offset, std::uint64_t v) {
  std::memcpy(r.data() + offset, &v, sizeof v);
}

static_assert(usagerecord::kBilledEnergy % 8 == 0 && usagerecord::kBilledEnergy + 8 <= kUsageRecordSize);
static_assert(usagerecord::kEnergyNj % 8 == 0 && usagerecord::kEnergyNj + 8 <= kUsageRecordSize);

class Processes {
 public:
  virtual ~Processes();
  // Fills `ids` with the ids of all processes, as many as fit, and returns
  // the number of bytes filled (4 per id); 0 or less means the list could
  // not be had.
  virtual int listIds(std::span<std::int32_t> ids);
  // Fills `record` with the process's resource usage; 0 on success.
  virtual int usage(std::int32_t pid, UsageRecord& record);
};

}  // namespace pendra::platform
