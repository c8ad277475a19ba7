#pragma once
// The registry on Linux: whole block devices from /proc/diskstats as
// block-storage drivers, and the first internal battery as the battery controller.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernelfile.h"
#include "platform/linux/powersources.h"
#include "platform/registry.h"

namespace pendra::platform::kernel {

struct DiskStat {
  std::string name;
  std::uint64_t sectorsRead = 0;     // 512-byte units, whatever the device's sector size
  std::uint64_t sectorsWritten = 0;
};
std::vector<DiskStat> parseDiskstats(std::string_view text);

// Whole block devices as block-storage drivers with their byte statistics,
// and the first internal battery as the battery controller.
class LinuxRegistry final : public Registry {
 public:
  LinuxRegistry(std::string root, std::shared_ptr<PowerSupplies> supplies);
  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override;
  std::optional<Dict> properties(EntryId entry) override;

 private:
  bool countedDevice(const std::string& name);
  std::string root_;
  std::shared_ptr<PowerSupplies> supplies_;
  linuxfs::KernelFile diskstats_;
  // By device name, as of the last look: whether it is counted, and the id
  // it keeps while it is listed (a disk that comes back is a new entry).
  struct Known {
    bool whole = false;
    EntryId id = 0;
  };
  std::map<std::string, Known> counted_;
  EntryId nextId_ = 1;
  std::map<EntryId, DiskStat> drivers_;  // as of the last match
};

}  // namespace pendra::platform::kernel
