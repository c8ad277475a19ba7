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
// disks' statistics are read per sample. A disk is its device number and
// the device behind it: one replaced under its name (a device event that it
// went, or another device behind the name) gets a new entry, so no rate is
// measured across two disks. A device event is looked at for the one disk it
// names; every disk is looked at again only when `notices` says so.
class LinuxRegistry final : public Registry {
 public:
  LinuxRegistry(std::string root, std::shared_ptr<PowerSupplies> supplies, linuxfs::BlockNotices notices);
  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override;
  std::optional<Dict> properties(EntryId entry) override;

 private:
  struct Disk {
    EntryId id = 0;
    std::string name;
    std::optional<std::uint64_t> device;  // makedev(major, minor); absent where it cannot be read
    std::string target;                   // the device behind sys/block/<name>
    linuxfs::KernelFile stat;
  };
  std::optional<Disk> countedDisk(const std::string& name);
  void rescan();
  void apply(const linuxfs::BlockNotice& notice);
  std::string root_;
  std::shared_ptr<PowerSupplies> supplies_;
  linuxfs::BlockNotices notices_;
  std::vector<linuxfs::BlockNotice> pending_;  // kept for its capacity
  bool listed_ = false;  // the block folder could be read
  bool stale_ = false;   // a disk's statistics failed: look again
  EntryId nextId_ = 1;
  std::vector<Disk> disks_;              // the counted ones, by name
  std::map<EntryId, DiskStat> drivers_;  // as of the last match
};

}  // namespace pendra::platform::kernel
