#pragma once
// The energy-report library: opened at run time by its path, its functions
// found by name, and the channels they reach. A channel carries an energy
// counter; a subscription to some channels takes samples of all of them at
// once, and the delta of two samples holds each channel's difference.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace pendra::platform {

inline constexpr const char* kReportLibraryPath = "/usr/lib/libIOReport.dylib";

// The library's functions, found by name.
namespace reportfn {
inline constexpr const char* kCopyChannelsInGroup = "IOReportCopyChannelsInGroup";
inline constexpr const char* kCreateSubscription = "IOReportCreateSubscription";
inline constexpr const char* kCreateSamples = "IOReportCreateSamples";
inline constexpr const char* kCreateSamplesDelta = "IOReportCreateSamplesDelta";
inline constexpr const char* kIterate = "IOReportIterate";
inline constexpr const char* kChannelGetChannelName = "IOReportChannelGetChannelName";
inline constexpr const char* kChannelGetUnitLabel = "IOReportChannelGetUnitLabel";
inline constexpr const char* kSimpleGetIntegerValue = "IOReportSimpleGetIntegerValue";
}  // namespace reportfn

// The energy group and the channels a reader sums, as every backend names
// them; older systems give the group under its short name.
namespace reportgroup {
inline constexpr const char* kEnergyModel = "Energy Model";
inline constexpr const char* kEnergyModelShort = "PMP";
inline constexpr const char* kCpuEnergy = "CPU Energy";
inline constexpr const char* kGpuEnergy = "GPU Energy";
inline constexpr const char* kPackageEnergy = "Package Energy";
}  // namespace reportgroup

// All of them, in the order a reader looks them up.
inline constexpr std::array<const char*, 8> kReportFunctions = {
    reportfn::kCopyChannelsInGroup,   reportfn::kCreateSubscription,    reportfn::kCreateSamples,
    reportfn::kCreateSamplesDelta,    reportfn::kIterate,               reportfn::kChannelGetChannelName,
    reportfn::kChannelGetUnitLabel,   reportfn::kSimpleGetIntegerValue,
};

// A channel dictionary, subscription, sample or channel of the library;
// 0 is none. Whoever is handed a dictionary, subscription or sample
// releases it; a channel lives only during the iteration that hands it over.
using ReportRef = std::uintptr_t;

// The objects a library hands out by reference: each reference is new, and
// one of another kind than asked for, or released, finds nothing. An object
// records its kind in its member `kind`.
template <typename Object>
class ReportObjects {
 public:
  ReportRef add(Object o) {
    const ReportRef ref = fresh();
    objects_.emplace(ref, std::move(o));
    return ref;
  }
  template <typename Kind>
  const Object* find(ReportRef ref, Kind kind) const {
    const auto it = objects_.find(ref);
    return it == objects_.end() || it->second.kind != kind ? nullptr : &it->second;
  }
  void release(ReportRef ref) { objects_.erase(ref); }
  // A reference no object holds, for a channel handed to an iteration.
  ReportRef fresh() { return next_++; }
  std::size_t live() const { return objects_.size(); }

 private:
  std::map<ReportRef, Object> objects_;
  ReportRef next_ = 1;
};

class ReportLibrary {
 public:
  virtual ~ReportLibrary();
  // Whether a function of kReportFunctions is found under this name.
  virtual bool hasFunction(std::string_view name);
  // The channels of a group, as a dictionary; 0 when there are none.
  virtual ReportRef copyChannelsInGroup(std::string_view group);
  // A subscription to the channels of `channels`; the channels actually
  // subscribed come back in `subscribed`.
  virtual ReportRef createSubscription(ReportRef channels, ReportRef& subscribed);
  // Every subscribed channel's value now.
  virtual ReportRef createSamples(ReportRef subscription, ReportRef subscribed);
  // Per channel, the later sample's value minus the earlier one's.
  virtual ReportRef createSamplesDelta(ReportRef earlier, ReportRef later);
  // Calls `perChannel` once per channel of the sample, in order, while it
  // returns 0.
  virtual void iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel);
  // A channel's name and unit label; nullptr when it has none. The text
  // lives as long as the channel.
  virtual const char* channelName(ReportRef channel);
  virtual const char* unitLabel(ReportRef channel);
  virtual std::int64_t integerValue(ReportRef channel);
  virtual void release(ReportRef object);
};

struct OpenedReportLibrary {
  std::shared_ptr<ReportLibrary> library;  // null when it could not be opened
  std::string error;                       // the loader's own words, when it could not
};

class ReportLibraries {
 public:
  virtual ~ReportLibraries();
  // The library at `path`, opened for the rest of the process.
  virtual OpenedReportLibrary open(std::string_view path);
};

}  // namespace pendra::platform
