#pragma once
// The registry on Linux: whole block devices, each with its own statistics
// file in sysfs, as block-storage drivers, and the first internal battery as
// the battery controller.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/devicechanges.h"
#include "platform/linux/kernelfile.h"
#include "platform/linux/powersources.h"
#include "platform/registry.h"

namespace pendra::platform::kernel {

struct DiskStat {
  std::uint64_t sectorsRead = 0;     // 512-byte units, whatever the device's sector size
  std::uint64_t sectorsWritten = 0;
};
// A block device's `stat` file: reads, merged, sectors read, time, writes,
// merged, sectors written, ...; absent when it holds no such figures.
std::optional<DiskStat> parseBlockStat(std::string_view text);

// Whole block devices as block-storage drivers with their byte statistics,
// and the first internal battery as the battery controller. Only the counted
// disks' statistics are read per sample; which disks count is looked up
// again when `changes` says the block devices may have changed.
class LinuxRegistry final : public Registry {
 public:
  LinuxRegistry(std::string root, std::shared_ptr<PowerSupplies> supplies, linuxfs::DeviceChanges changes);
  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override;
  std::optional<Dict> properties(EntryId entry) override;

 private:
  struct Disk {
    EntryId id;
    linuxfs::KernelFile stat;
  };
  bool countedDevice(const std::string& name);
  void rescan();
  std::string root_;
  std::shared_ptr<PowerSupplies> supplies_;
  linuxfs::DeviceChanges changes_;
  bool listed_ = false;  // the block folder could be read
  bool stale_ = true;    // a disk's statistics failed: look again
  std::map<std::string, bool> known_;  // whether each device counts, by name, as of the last look
  // A counted disk keeps its entry while it is there, so a rate is never
  // measured between two different disks; one that appears gets a new one.
  std::map<std::string, EntryId> ids_;
  EntryId nextId_ = 1;
  std::vector<Disk> disks_;                // the counted ones
  std::map<EntryId, DiskStat> drivers_;    // as of the last match
};

}  // namespace pendra::platform::kernel
