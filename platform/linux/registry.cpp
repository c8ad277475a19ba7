// Whole block devices from /proc/diskstats as block-storage drivers, and the
// first internal battery as the battery controller.
#include "platform/linux/registry.h"

#include <unistd.h>

#include <limits>

#include "platform/linux/parse.h"

namespace pendra::platform::kernel {
namespace {

constexpr std::uint64_t kSectorBytes = 512;  // diskstats counts in 512-byte sectors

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

std::vector<DiskStat> parseDiskstats(std::string_view text) {
  std::vector<DiskStat> out;
  linuxfs::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // major minor name reads merged sectors-read ms writes merged sectors-written ...
    linuxfs::Tokens tokens(line);
    std::array<std::string_view, 10> f;
    std::size_t n = 0;
    while (n < f.size() && tokens.next(f[n])) ++n;
    if (n < f.size()) continue;
    const auto read = linuxfs::parseU64(f[5]);
    const auto written = linuxfs::parseU64(f[9]);
    if (!read || !written) continue;
    out.push_back({std::string(f[2]), *read, *written});
  }
  return out;
}

constexpr EntryId kBatteryController = ~EntryId{0};

LinuxRegistry::LinuxRegistry(std::string root, std::shared_ptr<PowerSupplies> supplies)
    : root_(std::move(root)), supplies_(std::move(supplies)), diskstats_(linuxfs::under(root_, "proc/diskstats")) {}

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
  const auto text = diskstats_.read();
  if (!text) return std::nullopt;
  // Devices keep what they are, and their ids, while they exist; only new
  // names are looked up, and names that went away are forgotten.
  std::map<std::string, Known> counted;
  drivers_.clear();
  std::vector<EntryId> ids;
  for (DiskStat& d : parseDiskstats(*text)) {
    if (counted.contains(d.name)) continue;  // a name listed twice is one device
    const auto known = counted_.find(d.name);
    Known k = known != counted_.end() ? known->second : Known{countedDevice(d.name), 0};
    if (k.whole && k.id == 0) k.id = nextId_++;
    counted.emplace(d.name, k);
    if (!k.whole) continue;
    ids.push_back(k.id);
    drivers_.emplace(k.id, std::move(d));
  }
  counted_ = std::move(counted);
  return ids;
}

std::optional<Dict> LinuxRegistry::properties(EntryId entry) {
  if (entry == kBatteryController) {
    if (supplies_->batteries.empty()) return std::nullopt;
    return batteryControllerProperties(readBattery(supplies_->batteries.front()), externalPower(*supplies_));
  }
  const auto found = drivers_.find(entry);
  if (found == drivers_.end()) return std::nullopt;
  const DiskStat& d = found->second;
  Dict stats;
  stats.set(registry::kBytesRead, bytesOf(d.sectorsRead));
  stats.set(registry::kBytesWritten, bytesOf(d.sectorsWritten));
  Dict props;
  props.set(registry::kStatistics, std::move(stats));
  return props;
}

}  // namespace pendra::platform::kernel
