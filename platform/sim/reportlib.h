#pragma once
// The simulated energy-report library: channels from the description whose
// energy counters grow with the machine's clock, and the dictionaries,
// subscriptions and samples a reader creates and must release.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/reportlib.h"
#include "platform/sim/fields.h"
#include "platform/sim/counter.h"

namespace pendra::platform::sim {

struct SimReportChannel {
  std::string group;
  std::optional<std::string> name;  // absent: the channel has no name
  std::optional<std::string> unit;  // absent: no unit label
  Counter energy;                   // in the unit of the label
};

struct SimReportSetup {
  std::string path = kReportLibraryPath;  // the only path that opens
  std::set<std::string> missingFunctions;
  bool noSubscription = false;  // creating a subscription fails
  std::vector<SimReportChannel> channels;
};

class SimReportLibrary final : public ReportLibrary {
 public:
  SimReportLibrary(Timeline time, SimReportSetup setup);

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

  // For tests: dictionaries, subscriptions and samples not yet released.
  std::size_t liveObjects() const { return objects_.live(); }

 private:
  enum class Kind { Channels, Subscription, Sample };
  struct Reading {
    std::size_t channel;  // index into the setup's channels
    std::int64_t value;
  };
  struct Object {
    Kind kind;
    std::vector<Reading> readings;  // values only in samples
  };

  Timeline time_;
  SimReportSetup setup_;
  ReportObjects<Object> objects_;
  std::map<ReportRef, Reading> iterating_;  // the channels of the iteration under way
};

class SimReportLibraries final : public ReportLibraries {
 public:
  SimReportLibraries(Timeline time, SimReportSetup setup);
  OpenedReportLibrary open(std::string_view path) override;

 private:
  std::shared_ptr<SimReportLibrary> library_;
  std::string path_;
};

}  // namespace pendra::platform::sim
