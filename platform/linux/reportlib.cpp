// The kernel's RAPL energy counters (powercap) as the energy-report
// library's channels.

#include <algorithm>
#include <limits>

#include "platform/linux/parse.h"
#include "platform/linux/sources.h"

namespace pendra::platform::kernel {
namespace {

constexpr const char* kGroup = "Energy Model";
constexpr const char* kUnit = "uJ";

std::optional<std::uint64_t> counter(linuxfs::KernelFile& f) {
  const auto t = f.read();
  if (!t) return std::nullopt;
  return linuxfs::parseU64(linuxfs::trimmed(*t));
}

}  // namespace

std::vector<RaplDomain> scanRapl(const std::string& root) {
  std::vector<RaplDomain> out;
  const std::string base = linuxfs::under(root, "sys/class/powercap");
  // "intel-rapl:0" and its subzones "intel-rapl:0:0"; the MMIO interface
  // repeats the package counter and is left out. AMD processors use the
  // same driver and names.
  for (const std::string& zone : linuxfs::listDirectory(base)) {
    if (!zone.starts_with("intel-rapl:")) continue;
    const std::string dir = base + "/" + zone + "/";
    const auto name = linuxfs::readOnce(dir + "name");
    const auto range = linuxfs::readOnce(dir + "max_energy_range_uj");
    if (!name || !range) continue;
    RaplDomain d{std::string(linuxfs::trimmed(*name)), linuxfs::KernelFile(dir + "energy_uj"),
                 linuxfs::parseU64(linuxfs::trimmed(*range)).value_or(0)};
    if (!counter(d.energy)) continue;  // readable by the superuser only on most kernels
    out.push_back(std::move(d));
  }
  return out;
}

std::uint64_t energyDelta(std::uint64_t earlier, std::uint64_t later, std::uint64_t range) {
  if (later >= earlier) return later - earlier;
  // The counter went round once; without a known range there is no telling how far.
  if (range == 0 || earlier > range) return 0;
  return range - earlier + later;
}

RaplReportLibrary::RaplReportLibrary(std::vector<RaplDomain> domains) : domains_(std::move(domains)) {
  Channel package{"Package Energy", {}}, cpu{"CPU Energy", {}}, gpu{"GPU Energy", {}};
  for (std::size_t i = 0; i < domains_.size(); ++i) {
    const std::string& n = domains_[i].name;
    if (n.starts_with("package")) package.domains.push_back(i);
    else if (n == "core") cpu.domains.push_back(i);
    else if (n == "uncore") gpu.domains.push_back(i);
  }
  for (Channel* c : {&package, &cpu, &gpu})
    if (!c->domains.empty()) channels_.push_back(std::move(*c));
}

bool RaplReportLibrary::hasFunction(std::string_view name) {
  return std::find(kReportFunctions.begin(), kReportFunctions.end(), name) != kReportFunctions.end();
}

const RaplReportLibrary::Object* RaplReportLibrary::find(ReportRef ref, Kind kind) const {
  const auto it = objects_.find(ref);
  return it == objects_.end() || it->second.kind != kind ? nullptr : &it->second;
}

ReportRef RaplReportLibrary::add(Object o) {
  const ReportRef ref = next_++;
  objects_.emplace(ref, std::move(o));
  return ref;
}

ReportRef RaplReportLibrary::copyChannelsInGroup(std::string_view group) {
  if (group != kGroup || channels_.empty()) return 0;
  return add({Kind::Channels, {}});
}

ReportRef RaplReportLibrary::createSubscription(ReportRef channels, ReportRef& subscribed) {
  subscribed = 0;
  if (find(channels, Kind::Channels) == nullptr) return 0;
  subscribed = add({Kind::Channels, {}});
  return add({Kind::Subscription, {}});
}

ReportRef RaplReportLibrary::createSamples(ReportRef subscription, ReportRef subscribed) {
  if (find(subscription, Kind::Subscription) == nullptr || find(subscribed, Kind::Channels) == nullptr) return 0;
  Object sample{Kind::Sample, std::vector<std::uint64_t>(domains_.size())};
  for (std::size_t i = 0; i < domains_.size(); ++i) {
    const auto v = counter(domains_[i].energy);
    if (!v) return 0;
    sample.values[i] = *v;
  }
  return add(std::move(sample));
}

ReportRef RaplReportLibrary::createSamplesDelta(ReportRef earlier, ReportRef later) {
  const Object* a = find(earlier, Kind::Sample);
  const Object* b = find(later, Kind::Sample);
  if (a == nullptr || b == nullptr) return 0;
  Object delta{Kind::Delta, std::vector<std::uint64_t>(channels_.size())};
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    for (const std::size_t d : channels_[c].domains) {
      const std::uint64_t e = energyDelta(a->values[d], b->values[d], domains_[d].range);
      delta.values[c] = std::min(delta.values[c], std::numeric_limits<std::uint64_t>::max() - e) + e;
    }
  }
  return add(std::move(delta));
}

void RaplReportLibrary::iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel) {
  const Object* s = find(sample, Kind::Delta);
  if (s == nullptr) return;
  const std::vector<std::uint64_t> values = s->values;
  for (std::size_t c = 0; c < values.size(); ++c) {
    const ReportRef channel = next_++;
    current_ = {channel, Current{c, values[c]}};
    const int stop = perChannel(channel);
    current_.reset();
    if (stop != 0) break;
  }
}

const char* RaplReportLibrary::channelName(ReportRef channel) {
  if (!current_ || current_->first != channel) return nullptr;
  return channels_[current_->second.channel].name.c_str();
}

const char* RaplReportLibrary::unitLabel(ReportRef channel) {
  if (!current_ || current_->first != channel) return nullptr;
  return kUnit;
}

std::int64_t RaplReportLibrary::integerValue(ReportRef channel) {
  if (!current_ || current_->first != channel) return 0;
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(current_->second.value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

void RaplReportLibrary::release(ReportRef object) { objects_.erase(object); }

OpenedReportLibrary LinuxReportLibraries::open(std::string_view path) {
  if (path != kReportLibraryPath) return ReportLibraries::open(path);
  if (!library_) {
    std::vector<RaplDomain> domains = scanRapl(root_);
    if (domains.empty())
      return {nullptr, linuxfs::under(root_, "sys/class/powercap") + ": no readable RAPL energy counters"};
    library_ = std::make_shared<RaplReportLibrary>(std::move(domains));
  }
  return {library_, {}};
}

}  // namespace pendra::platform::kernel
