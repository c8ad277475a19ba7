// The description's "reportLibrary" section.

#include "platform/sim/reportlib.h"

#include <algorithm>
#include <cmath>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {

// Plays an energy-report library over a fixed list of channels. A caller goes from a channel set
// to a subscription, takes samples, subtracts two of them and reads the result through iterate.
// Sets, subscriptions and samples live in objects_ until released, while channel references live
// in iterating_ for one callback. buildReportLibrary checks the section and supplies the setup.
SimReportLibrary::SimReportLibrary(Timeline time, SimReportSetup setup)
    : time_(std::move(time)), setup_(std::move(setup)) {}

bool SimReportLibrary::hasFunction(std::string_view name) {
  const auto& names = kReportFunctions;
  return std::find(names.begin(), names.end(), name) != names.end() &&
         !setup_.missingFunctions.contains(std::string(name));
}

ReportRef SimReportLibrary::copyChannelsInGroup(std::string_view group) {
  Object set{Kind::Channels, {}};
  for (std::size_t i = 0; i < setup_.channels.size(); ++i) {
    if (setup_.channels[i].group == group) set.readings.push_back({i, 0});
  }
  // A group with no channels yields 0 rather than a reference to an empty set, so there is nothing
  // to release.
  return set.readings.empty() ? 0 : objects_.add(std::move(set));
}

ReportRef SimReportLibrary::createSubscription(ReportRef channels, ReportRef& subscribed) {
  // Cleared first, so a failed call leaves 0 and not the caller's old reference.
  subscribed = 0;
  const Object* set = objects_.find(channels, Kind::Channels);
  if (set == nullptr || setup_.noSubscription) return 0;
  // Copied before add changes the store, so set is not used after that. On success the caller
  // holds two new references, the set and the subscription, besides the one passed in.
  Object copy = *set;
  subscribed = objects_.add(copy);
  copy.kind = Kind::Subscription;
  return objects_.add(std::move(copy));
}

ReportRef SimReportLibrary::createSamples(ReportRef subscription, ReportRef subscribed) {
  // The subscription only has to exist; which channels are read comes from subscribed.
  const Object* sub = objects_.find(subscription, Kind::Subscription);
  const Object* set = objects_.find(subscribed, Kind::Channels);
  if (sub == nullptr || set == nullptr) return 0;
  // Read once, so all channels of a sample share the same moment.
  const double t = time_.elapsed();
  Object sample{Kind::Sample, set->readings};
  for (auto& r : sample.readings) {
    // Descriptions keep counters far below the 64-bit limit; the bound keeps
    // the conversion defined regardless.
    r.value = static_cast<std::int64_t>(std::min(setup_.channels[r.channel].energy.at(t), 9.2e18));
  }
  return objects_.add(std::move(sample));
}

ReportRef SimReportLibrary::createSamplesDelta(ReportRef earlier, ReportRef later) {
  const Object* a = objects_.find(earlier, Kind::Sample);
  const Object* b = objects_.find(later, Kind::Sample);
  if (a == nullptr || b == nullptr || a->readings.size() != b->readings.size()) return 0;
  Object delta{Kind::Sample, b->readings};
  for (std::size_t i = 0; i < delta.readings.size(); ++i) {
    // Readings are paired by position, so both samples need the same channels in the same order.
    if (a->readings[i].channel != b->readings[i].channel) return 0;
    // Subtracting as unsigned avoids signed overflow: 150 minus 100 gives 50, and 100 minus 150
    // wraps and converts back to -50.
    delta.readings[i].value = static_cast<std::int64_t>(static_cast<std::uint64_t>(b->readings[i].value) -
                                                        static_cast<std::uint64_t>(a->readings[i].value));
  }
  return objects_.add(std::move(delta));
}

void SimReportLibrary::iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel) {
  const Object* s = objects_.find(sample, Kind::Sample);
  if (s == nullptr) return;
  // Walk a copy, because the callback may create or release objects, including this sample.
  const std::vector<Reading> readings = s->readings;
  for (const Reading& r : readings) {
    // The reference resolves only during its callback; afterwards channelName and unitLabel give
    // null and integerValue gives 0. A non-zero result ends the walk early.
    const ReportRef channel = objects_.fresh();
    iterating_.emplace(channel, r);
    const int stop = perChannel(channel);
    iterating_.erase(channel);
    if (stop != 0) break;
  }
}

const char* SimReportLibrary::channelName(ReportRef channel) {
  const auto it = iterating_.find(channel);
  if (it == iterating_.end()) return nullptr;
  // The returned text belongs to setup_, so it outlasts the callback, unlike the channel
  // reference.
  const auto& name = setup_.channels[it->second.channel].name;
  return name ? name->c_str() : nullptr;
}

const char* SimReportLibrary::unitLabel(ReportRef channel) {
  const auto it = iterating_.find(channel);
  if (it == iterating_.end()) return nullptr;
  const auto& unit = setup_.channels[it->second.channel].unit;
  return unit ? unit->c_str() : nullptr;
}

std::int64_t SimReportLibrary::integerValue(ReportRef channel) {
  const auto it = iterating_.find(channel);
  return it == iterating_.end() ? 0 : it->second.value;
}

void SimReportLibrary::release(ReportRef object) { objects_.release(object); }

SimReportLibraries::SimReportLibraries(Timeline time, SimReportSetup setup)
    : path_(setup.path) {
  // Assigned in the body because library_ is declared before path_: in the initializer list, setup
  // would be moved from before its path was copied.
  library_ = std::make_shared<SimReportLibrary>(std::move(time), std::move(setup));
}

OpenedReportLibrary SimReportLibraries::open(std::string_view path) {
  // Any other path falls to the base class; repeated opens of this one share a single library and
  // its objects.
  if (path != path_) return ReportLibraries::open(path);
  return {library_, {}};
}

namespace {

// Counters stay exact in a double.
constexpr std::int64_t kMaxStart = std::int64_t{1} << 53;

}  // namespace

bool buildReportLibrary(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "reportLibrary";
  if (!expectKeys(ctx, section, path, {"path", "missingFunctions", "noSubscription", "channels"})) return false;
  SimReportSetup setup;
  if (const auto p = optionalText(ctx, section, "path", path)) {
    if (p->empty()) return ctx.fail(member(path, "path"), "must not be empty");
    setup.path = *p;
  }
  setup.noSubscription = optionalBool(ctx, section, "noSubscription", path).value_or(false);
  // Covers both path and noSubscription: a field of the wrong type comes back empty, as an absent
  // one does, and only ctx.error tells them apart.
  if (!ctx.error.empty()) return false;

  if (const auto it = section.find("missingFunctions"); it != section.end()) {
    const Path at = member(path, "missingFunctions");
    if (!expectArray(ctx, *it, at)) return false;
    const auto& names = kReportFunctions;
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& name = (*it)[i];
      if (!name.isString() || std::find(names.begin(), names.end(), name.get<std::string>()) == names.end())
        return ctx.fail(element(at, i), "expected the name of one of the eight library functions");
      setup.missingFunctions.insert(name.get<std::string>());
    }
  }

  if (const auto it = section.find("channels"); it != section.end()) {
    const Path at = member(path, "channels");
    if (!expectArray(ctx, *it, at)) return false;
    setup.channels.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
      const Node& j = (*it)[i];
      const Path c = element(at, i);
      if (!expectKeys(ctx, j, c, {"group", "name", "unit", "start", "perSecond"})) return false;
      SimReportChannel channel;
      const auto group = requiredText(ctx, j, "group", c);
      channel.name = optionalText(ctx, j, "name", c);
      channel.unit = optionalText(ctx, j, "unit", c);
      const auto start = optionalInteger(ctx, j, "start", c, 0, kMaxStart);
      const auto rate = requiredNumber(ctx, j, "perSecond", c, 0, kMaxRate);
      // group and rate are dereferenced below, which is valid only when no error was recorded.
      if (!ctx.error.empty()) return false;
      channel.group = std::move(*group);
      channel.energy = Counter{static_cast<double>(start.value_or(0)), *rate};
      setup.channels.push_back(std::move(channel));
    }
  }

  out.reportLibraries = std::make_shared<SimReportLibraries>(ctx.time, std::move(setup));
  return true;
}

}  // namespace pendra::platform::sim
