// Uptime, thermal state and the system's name from the description's
// "processInfo" object.

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

// Answers uptime, thermal state and distribution name from values fixed when the description is
// loaded. buildProcessInfo validates the section and hands the values to SimProcessInfo; only the
// uptime can change afterwards, by adding the timeline's elapsed time.
class SimProcessInfo final : public ProcessInfo {
 public:
  SimProcessInfo(const Context& ctx, double uptimeAtStart, bool grows, int thermal,
                 std::optional<std::string> distribution)
      : time_(ctx.time), uptimeAtStart_(uptimeAtStart), grows_(grows), thermal_(thermal),
        distribution_(std::move(distribution)) {}
  std::optional<double> systemUptime() override {
    // With uptimeSec 1000 and 5 seconds elapsed this gives 1005; with uptimeGrows false it stays
    // 1000.
    return grows_ ? uptimeAtStart_ + time_.elapsed() : uptimeAtStart_;
  }
  int thermalState() override { return thermal_; }
  std::optional<std::string> distributionName() override { return distribution_; }

 private:
  Timeline time_;
  double uptimeAtStart_;
  bool grows_;
  int thermal_;
  std::optional<std::string> distribution_;
};

}  // namespace

bool buildProcessInfo(Context& ctx, const Node& section, Platform& out) {
  // Without the section out.processInfo is left as it was, and that counts as success.
  if (section.isNull()) return true;
  if (!expectKeys(ctx, section, "processInfo", {"uptimeSec", "uptimeGrows", "thermalState", "distribution"}))
    return false;
  const auto uptime = requiredNumber(ctx, section, "uptimeSec", "processInfo", 0, 1e12);
  const auto grows = optionalBool(ctx, section, "uptimeGrows", "processInfo");
  const auto thermal = optionalInteger(ctx, section, "thermalState", "processInfo", 0, 3);
  auto distribution = optionalText(ctx, section, "distribution", "processInfo");
  // Must come before *uptime is dereferenced below: a failed required field leaves it empty.
  if (!ctx.error.empty()) return false;
  out.processInfo = std::make_shared<SimProcessInfo>(ctx, *uptime, grows.value_or(true),
                                                     static_cast<int>(thermal.value_or(0)), std::move(distribution));
  return true;
}

}  // namespace pendra::platform::sim
