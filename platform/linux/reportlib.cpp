// The kernel's energy counters (RAPL through powercap, hwmon) as the
// energy-report library's channels.

#include <algorithm>
#include <limits>

#include "platform/linux/parse.h"
#include "platform/linux/reportlib.h"

namespace pendra::platform::kernel {
namespace {

// Finds the kernel energy counters that can be read, sorts them into package, CPU and GPU
// channels, and serves their sums through numbered references. A channel list leads to a
// subscription, that to samples, two samples to a delta, and iterate walks a sample or a delta.
// Samples hold one value per counter and deltas one per channel, matched by index, so both lists
// must keep the order the constructor gave them. A channel's name, unit and value can be asked for
// only while iterate's callback for it runs.
constexpr const char* kGroup = reportgroup::kEnergyModel;
constexpr const char* kUnit = "uJ";

}  // namespace

// Package names carry a number, so "package-0" and "package-1" match by prefix; the others must
// match exactly. A name such as "dram" gives nothing and its zone is skipped.
std::optional<EnergyChannel> raplChannel(std::string_view domain) {
  if (domain.starts_with("package")) return EnergyChannel::Package;
  if (domain == "core") return EnergyChannel::CPU;
  if (domain == "uncore") return EnergyChannel::GPU;
  return std::nullopt;
}

// The order of the tests decides: "GPU Core" is lowered to "gpu core" and must meet the "gpu" test
// before the "core" one, or it would count as CPU. An empty label from another driver matches
// nothing.
std::optional<EnergyChannel> hwmonEnergyChannel(std::string_view driver, std::string_view label) {
  std::string l(label);
  for (char& c : l) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  // Tested before the label, since a graphics driver may call its own counter "package", which
  // would otherwise land in the processor's package sum.
  if (driver == "i915" || driver == "xe" || driver == "amdgpu" || driver == "nouveau")
    return l.find("sram") == std::string::npos ? std::optional(EnergyChannel::GPU) : std::nullopt;
  if (l.find("sram") != std::string::npos) return std::nullopt;  // counted within the GPU's own figure
  if (l.find("gpu") != std::string::npos) return EnergyChannel::GPU;
  if (l.find("package") != std::string::npos || l.find("socket") != std::string::npos) return EnergyChannel::Package;
  if (l.find("cpu") != std::string::npos || l.find("core") != std::string::npos) return EnergyChannel::CPU;
  return std::nullopt;
}

std::vector<EnergyCounter> scanEnergyCounters(const std::string& root) {
  std::vector<EnergyCounter> out;
  // The trial read drops counters that do not answer now, because a single unreadable counter
  // makes createSamples fail as a whole.
  auto add = [&](EnergyChannel channel, const std::string& file, std::uint64_t range) {
    EnergyCounter c{channel, linuxfs::KernelFile(file), range};
    if (linuxfs::readUnsigned(c.energy)) out.push_back(std::move(c));  // RAPL: readable by the superuser only on most kernels
  };
  // "intel-rapl:0" and its subzones "intel-rapl:0:0"; the MMIO interface
  // repeats the package counter and is left out. AMD processors use the
  // same driver and names.
  const std::string powercap = linuxfs::under(root, "sys/class/powercap");
  for (const std::string& zone : linuxfs::listDirectory(powercap)) {
    // The colon matters: it leaves out the parent entry "intel-rapl" as well as
    // "intel-rapl-mmio:0".
    if (!zone.starts_with("intel-rapl:")) continue;
    const std::string dir = powercap + "/" + zone + "/";
    const auto name = linuxfs::readOnce(dir + "name");
    const auto range = linuxfs::readOnce(dir + "max_energy_range_uj");
    if (!name || !range) continue;
    // A range that does not parse becomes 0, so a wrap of that counter yields no energy instead of
    // a wrong figure.
    if (const auto channel = raplChannel(linuxfs::trimmed(*name)))
      add(*channel, dir + "energy_uj", linuxfs::parseU64(linuxfs::trimmed(*range)).value_or(0));
  }
  // hwmon energyN_input: 64-bit microjoule counters.
  const std::string hwmon = linuxfs::under(root, "sys/class/hwmon");
  for (const std::string& dev : linuxfs::listDirectory(hwmon)) {
    const std::string dir = hwmon + "/" + dev + "/";
    const auto driver = linuxfs::readOnce(dir + "name");
    for (const std::string& attr : linuxfs::listDirectory(dir)) {
      if (!attr.starts_with("energy") || !attr.ends_with("_input")) continue;
      // Cuts "input" but keeps the underscore: "energy1_input" becomes "energy1_", and the label
      // is read from "energy1_label".
      const std::string stem = attr.substr(0, attr.size() - 5);
      const auto label = linuxfs::readOnce(dir + stem + "label");
      const auto channel = hwmonEnergyChannel(driver ? linuxfs::trimmed(*driver) : std::string_view(),
                                              label ? linuxfs::trimmed(*label) : std::string_view());
      if (channel) add(*channel, dir + attr, 0);
    }
  }
  return out;
}

// With range 1000, earlier 900 and later 50 the result is 1000 - 900 + 50 = 150. An earlier
// reading above the range would make the subtraction underflow, so it gives 0.
std::uint64_t energyDelta(std::uint64_t earlier, std::uint64_t later, std::uint64_t range) {
  if (later >= earlier) return later - earlier;
  // The counter went round once; without a known range there is no telling how far.
  if (range == 0 || earlier > range) return 0;
  return range - earlier + later;
}

LinuxReportLibrary::LinuxReportLibrary(std::vector<EnergyCounter> counters) : counters_(std::move(counters)) {
  Channel package{reportgroup::kPackageEnergy, {}}, cpu{reportgroup::kCpuEnergy, {}}, gpu{reportgroup::kGpuEnergy, {}};
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    switch (counters_[i].channel) {
      case EnergyChannel::Package: package.counters.push_back(i); break;
      case EnergyChannel::CPU: cpu.counters.push_back(i); break;
      case EnergyChannel::GPU: gpu.counters.push_back(i); break;
    }
  }
  // Channels without counters are dropped, so iterate never reports a 0 for something that is not
  // measured.
  for (Channel* c : {&package, &cpu, &gpu})
    if (!c->counters.empty()) channels_.push_back(std::move(*c));
}

bool LinuxReportLibrary::hasFunction(std::string_view name) {
  return std::find(kReportFunctions.begin(), kReportFunctions.end(), name) != kReportFunctions.end();
}

ReportRef LinuxReportLibrary::copyChannelsInGroup(std::string_view group) {
  if (group != kGroup || channels_.empty()) return 0;
  return objects_.add({Kind::Channels, {}});
}

// The subscription and the subscribed list are two objects with separate references. The list is
// zeroed first, so a failed call leaves no old reference in it.
ReportRef LinuxReportLibrary::createSubscription(ReportRef channels, ReportRef& subscribed) {
  subscribed = 0;
  if (objects_.find(channels, Kind::Channels) == nullptr) return 0;
  subscribed = objects_.add({Kind::Channels, {}});
  return objects_.add({Kind::Subscription, {}});
}

ReportRef LinuxReportLibrary::createSamples(ReportRef subscription, ReportRef subscribed) {
  if (objects_.find(subscription, Kind::Subscription) == nullptr || objects_.find(subscribed, Kind::Channels) == nullptr) return 0;
  Object sample{Kind::Sample, std::vector<std::uint64_t>(counters_.size())};
  for (std::size_t i = 0; i < counters_.size(); ++i) {
    const auto v = linuxfs::readUnsigned(counters_[i].energy);
    // Fails whole: a 0 left in place of the missing value would look like a wrap to energyDelta
    // and invent energy.
    if (!v) return 0;
    sample.values[i] = *v;
  }
  return objects_.add(std::move(sample));
}

ReportRef LinuxReportLibrary::createSamplesDelta(ReportRef earlier, ReportRef later) {
  const Object* a = objects_.find(earlier, Kind::Sample);
  const Object* b = objects_.find(later, Kind::Sample);
  if (a == nullptr || b == nullptr) return 0;
  Object delta{Kind::Delta, std::vector<std::uint64_t>(channels_.size())};
  for (std::size_t c = 0; c < channels_.size(); ++c) {
    // Differences are taken per counter before summing, as each wraps at its own range.
    for (const std::size_t d : channels_[c].counters) {
      const std::uint64_t e = energyDelta(a->values[d], b->values[d], counters_[d].range);
      // Adds without overflow: were the maximum 255, a sum of 250 and e = 10 would give min(250,
      // 245) + 10 = 255.
      delta.values[c] = std::min(delta.values[c], std::numeric_limits<std::uint64_t>::max() - e) + e;
    }
  }
  return objects_.add(std::move(delta));
}

void LinuxReportLibrary::iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel) {
  // A copy, so the loop does not depend on the sample still existing if the callback releases it.
  std::vector<std::uint64_t> values;
  if (const Object* d = objects_.find(sample, Kind::Delta)) {
    values = d->values;
  } else if (const Object* s = objects_.find(sample, Kind::Sample)) {
    // A sample's channels hold their counters' sum: the energy counted
    // since the counters started, gone round as often as they have.
    values.assign(channels_.size(), 0);
    for (std::size_t c = 0; c < channels_.size(); ++c)
      for (const std::size_t i : channels_[c].counters)
        values[c] = std::min(values[c], std::numeric_limits<std::uint64_t>::max() - s->values[i]) + s->values[i];
  } else {
    return;
  }
  for (std::size_t c = 0; c < values.size(); ++c) {
    // The reference is good for this one callback: current_ is cleared afterwards, and a kept
    // reference then gets null or 0.
    const ReportRef channel = objects_.fresh();
    current_ = {channel, Current{c, values[c]}};
    const int stop = perChannel(channel);
    current_.reset();
    if (stop != 0) break;
  }
}

// The text belongs to the library's channel list, so the pointer must not outlive the library.
const char* LinuxReportLibrary::channelName(ReportRef channel) {
  if (!current_ || current_->first != channel) return nullptr;
  return channels_[current_->second.channel].name.c_str();
}

const char* LinuxReportLibrary::unitLabel(ReportRef channel) {
  if (!current_ || current_->first != channel) return nullptr;
  return kUnit;
}

// Values above the signed maximum are capped, since a plain cast would turn them negative.
std::int64_t LinuxReportLibrary::integerValue(ReportRef channel) {
  if (!current_ || current_->first != channel) return 0;
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(current_->second.value, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

void LinuxReportLibrary::release(ReportRef object) { objects_.release(object); }

OpenedReportLibrary LinuxReportLibraries::open(std::string_view path) {
  if (path != kReportLibraryPath) return ReportLibraries::open(path);
  // Only a successful scan is kept: a failed open scans again next time, while later opens share
  // the first library and its counters.
  if (!library_) {
    std::vector<EnergyCounter> counters = scanEnergyCounters(root_);
    if (counters.empty()) return {nullptr, root_ + ": no readable RAPL or hwmon energy counters"};
    library_ = std::make_shared<LinuxReportLibrary>(std::move(counters));
  }
  return {library_, {}};
}

}  // namespace pendra::platform::kernel
