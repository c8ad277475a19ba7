// Whole block devices, each read from its own statistics file, as
// block-storage drivers, and the first internal battery as the battery
// controller.
#include "platform/linux/registry.h"

#include <unistd.h>

#include <limits>

#include "platform/linux/parse.h"

namespace pendra::platform::kernel {
namespace {

constexpr std::uint64_t kSectorBytes = 512;  // the block layer counts in 512-byte sectors

std::uint64_t bytesOf(std::uint64_t sectors) {
  return sectors > std::numeric_limits<std::uint64_t>::max() / kSectorBytes ? std::numeric_limits<std::uint64_t>::max()
                                                                           : sectors * kSectorBytes;
}

std::string linkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n <= 0) return {};
  target.resize(static_cast<std::size_t>(n));
  return target;
}

}  // namespace

std::optional<DiskStat> parseBlockStat(std::string_view text) {
  linuxfs::Tokens tokens(text);
  std::array<std::uint64_t, 7> f{};
  if (linuxfs::readNumbers(tokens, f) < f.size()) return std::nullopt;
  return DiskStat{f[2], f[6]};
}

constexpr EntryId kBatteryController = ~EntryId{0};

LinuxRegistry::LinuxRegistry(std::string root, std::shared_ptr<PowerSupplies> supplies,
                             linuxfs::DeviceChanges changes)
    : root_(std::move(root)), supplies_(std::move(supplies)), changes_(std::move(changes)) {}

// A whole disk is listed in /sys/block (partitions are not); one under
// devices/virtual (loop, device-mapper, md, zram) stacks on other disks or on
// memory, so counting it would count the same bytes twice.
bool LinuxRegistry::countedDevice(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  const std::string link = linuxfs::under(root_, "sys/block/" + name);
  const std::string target = linkTarget(link);
  if (target.empty() || target.find("devices/virtual/") != std::string::npos) return false;
  const auto hidden = linuxfs::readOnce(link + "/hidden");  // paths of a multipath disk
  return !(hidden && linuxfs::trimmed(*hidden) == "1");
}

std::optional<std::vector<EntryId>> LinuxRegistry::matchingServices(std::string_view className) {
  if (className == registry::kSmartBattery) {
    if (supplies_->batteries.empty() || supplies_->batteries.front().type != powersource::kInternalBattery)
      return std::vector<EntryId>{};
    return std::vector<EntryId>{kBatteryController};
  }
  if (className != registry::kBlockStorageDriver) return std::nullopt;
  if (changes_() || stale_) rescan();
  if (!listed_) return std::nullopt;
  drivers_.clear();
  for (Disk& d : disks_) {
    const auto text = d.stat.read();
    const auto stat = text ? parseBlockStat(*text) : std::nullopt;
    if (!stat) {
      stale_ = true;  // gone since the last look: no reading now, look again next time
      continue;
    }
    drivers_.emplace(d.id, *stat);
  }
  std::vector<EntryId> ids;
  ids.reserve(drivers_.size());
  for (const auto& [id, stat] : drivers_) ids.push_back(id);
  return ids;
}

// Devices keep what they are while they exist; only new names are looked
// up, and names that went away are forgotten.
void LinuxRegistry::rescan() {
  stale_ = false;
  const std::string base = linuxfs::under(root_, "sys/block");
  listed_ = linuxfs::exists(base);
  std::map<std::string, bool> known;
  std::map<std::string, EntryId> ids;
  disks_.clear();
  for (const std::string& name : linuxfs::listDirectory(base)) {
    const auto it = known_.find(name);
    const bool counted = it != known_.end() ? it->second : countedDevice(name);
    known.emplace(name, counted);
    if (!counted) continue;
    const auto id = ids_.find(name);
    const EntryId entry = id != ids_.end() ? id->second : nextId_++;
    ids.emplace(name, entry);
    disks_.push_back({entry, linuxfs::KernelFile(base + "/" + name + "/stat", linuxfs::KernelFile::End::kShortRead)});
  }
  known_ = std::move(known);
  ids_ = std::move(ids);
}

std::optional<Dict> LinuxRegistry::properties(EntryId entry) {
  if (entry == kBatteryController) {
    if (supplies_->batteries.empty()) return std::nullopt;
    return batteryControllerProperties(readBattery(supplies_->batteries.front()), externalPower(*supplies_));
  }
  const auto it = drivers_.find(entry);
  if (it == drivers_.end()) return std::nullopt;
  const DiskStat& d = it->second;
  Dict stats;
  stats.set(registry::kBytesRead, bytesOf(d.sectorsRead));
  stats.set(registry::kBytesWritten, bytesOf(d.sectorsWritten));
  Dict props;
  props.set(registry::kStatistics, std::move(stats));
  return props;
}

}  // namespace pendra::platform::kernel
