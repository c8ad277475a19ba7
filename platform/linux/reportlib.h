#pragma once
// The energy-report library on Linux, over the kernel's energy counters.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/kernelfile.h"
#include "platform/reportlib.h"

namespace pendra::platform::kernel {

// The energy-report library on Linux: the kernel's energy counters in
// microjoules, RAPL (powercap) and hwmon, as three channels of the "Energy
// Model" group, each the sum of its counters: "Package Energy" (RAPL package
// domains), "CPU Energy" (core domains) and "GPU Energy" (the uncore domain,
// that is integrated graphics, and graphics drivers' hwmon counters).
// Memory and platform domains are left out.
enum class EnergyChannel { Package, CPU, GPU };
struct EnergyCounter {
  EnergyChannel channel;
  linuxfs::KernelFile energy;  // microjoules
  std::uint64_t range = 0;     // the counter wraps there; 0: it does not wrap
};
std::vector<EnergyCounter> scanEnergyCounters(const std::string& root);

// The channel of a RAPL domain or of an hwmon energy counter; absent for
// one that belongs to none.
std::optional<EnergyChannel> raplChannel(std::string_view domain);
std::optional<EnergyChannel> hwmonEnergyChannel(std::string_view driver, std::string_view label);

// The energy between two readings of a counter that wraps at `range`.
std::uint64_t energyDelta(std::uint64_t earlier, std::uint64_t later, std::uint64_t range);

class LinuxReportLibrary final : public ReportLibrary {
 public:
  explicit LinuxReportLibrary(std::vector<EnergyCounter> counters);
  bool hasFunction(std::string_view name) override;
  ReportRef copyChannelsInGroup(std::string_view group) override;
  ReportRef createSubscription(ReportRef channels, ReportRef& subscribed) override;
  ReportRef createSamples(ReportRef subscription, ReportRef subscribed) override;
  ReportRef createSamplesDelta(ReportRef earlier, ReportRef later) override;
  void iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel) override;
  const char* channelName(ReportRef channel) override;
  const char* unitLabel(ReportRef channel) override;
  std::int64_t integerValue(ReportRef channel) override;
  void release(ReportRef object) override;

 private:
  struct Channel {
    std::string name;
    std::vector<std::size_t> counters;
  };
  enum class Kind { Channels, Subscription, Sample, Delta };
  struct Object {
    Kind kind;
    std::vector<std::uint64_t> values;  // per counter (samples) or per channel (deltas)
  };
  std::vector<EnergyCounter> counters_;
  std::vector<Channel> channels_;
  ReportObjects<Object> objects_;
  struct Current {
    std::size_t channel;
    std::uint64_t value;
  };
  std::optional<std::pair<ReportRef, Current>> current_;  // the channel handed to the iteration
};

class LinuxReportLibraries final : public ReportLibraries {
 public:
  explicit LinuxReportLibraries(std::string root) : root_(std::move(root)) {}
  OpenedReportLibrary open(std::string_view path) override;

 private:
  std::string root_;
  std::shared_ptr<LinuxReportLibrary> library_;
};

}  // namespace pendra::platform::kernel
