// Whole block devices, each read from its own statistics file, as
// block-storage drivers, and the first internal battery as the battery
// controller.
#include "platform/linux/registry.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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
                             linuxfs::BlockNotices notices)
    : root_(std::move(root)), supplies_(std::move(supplies)), notices_(std::move(notices)) {}

// A whole disk is listed in /sys/block (partitions are not); one under
// devices/virtual (loop, device-mapper, md, zram) stacks on other disks or on
// memory, so counting it would count the same bytes twice.
std::optional<LinuxRegistry::Disk> LinuxRegistry::countedDisk(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  const std::string link = linuxfs::under(root_, "sys/block/" + name);
  std::string target = linkTarget(link);
  if (target.empty() || target.find("devices/virtual/") != std::string::npos) return std::nullopt;
  const auto hidden = linuxfs::readOnce(link + "/hidden");  // paths of a multipath disk
  if (hidden && linuxfs::trimmed(*hidden) == "1") return std::nullopt;
  Disk d;
  d.name = name;
  d.target = std::move(target);
  // "major:minor"
  if (const auto dev = linuxfs::readOnce(link + "/dev")) {
    const std::string_view text = linuxfs::trimmed(*dev);
    const auto colon = text.find(':');
    const auto major = linuxfs::parseWhole<unsigned>(text.substr(0, colon));
    const auto minor = colon == std::string_view::npos ? std::nullopt : linuxfs::parseWhole<unsigned>(text.substr(colon + 1));
    if (major && minor) d.device = makedev(*major, *minor);
  }
  d.stat = linuxfs::KernelFile(link + "/stat", linuxfs::KernelFile::End::kShortRead, 512);
  return d;
}

std::optional<std::vector<EntryId>> LinuxRegistry::matchingServices(std::string_view className) {
  if (className == registry::kSmartBattery) {
    if (supplies_->batteries.empty() || supplies_->batteries.front().type != powersource::kInternalBattery)
      return std::vector<EntryId>{};
    return std::vector<EntryId>{kBatteryController};
  }
  if (className != registry::kBlockStorageDriver) return std::nullopt;
  pending_.clear();
  if (notices_(pending_) || stale_) {
    rescan();
  } else {
    for (const linuxfs::BlockNotice& notice : pending_) apply(notice);
  }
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

// Only devices outside devices/virtual/block are looked at one by one, so
// start-up does not grow with loop and device-mapper devices. A disk found
// again with the same device number behind the same device keeps its entry.
void LinuxRegistry::rescan() {
  stale_ = false;
  const std::string base = linuxfs::under(root_, "sys/block");
  listed_ = linuxfs::exists(base);
  std::vector<Disk> before = std::move(disks_);
  disks_.clear();
  for (const std::string& name : linuxfs::listDifference(base, linuxfs::under(root_, "sys/devices/virtual/block"))) {
    auto disk = countedDisk(name);
    if (!disk) continue;
    for (const Disk& old : before)
      if (old.device == disk->device && old.target == disk->target) disk->id = old.id;
    if (disk->id == 0) disk->id = nextId_++;
    disks_.push_back(std::move(*disk));
  }
}

void LinuxRegistry::apply(const linuxfs::BlockNotice& notice) {
  if (notice.isVirtual) return;  // never counted: nothing to look at
  // Whatever was under this number or name is gone, or replaced by the disk
  // that came: a new entry either way.
  std::erase_if(disks_, [&](const Disk& d) { return d.device == notice.device || d.name == notice.name; });
  if (notice.gone) return;
  auto disk = countedDisk(notice.name);
  if (!disk) return;
  disk->id = nextId_++;
  const auto at = std::find_if(disks_.begin(), disks_.end(), [&](const Disk& d) { return d.name > disk->name; });
  disks_.insert(at, std::move(*disk));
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
