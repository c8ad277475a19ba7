// Uptime and thermal state from the description's "processInfo" object.

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

class SimProcessInfo final : public ProcessInfo {
 public:
  SimProcessInfo(const Context& ctx, double uptimeAtStart, int thermal)
      : time_(ctx.time), uptimeAtStart_(uptimeAtStart), thermal_(thermal) {}
  std::optional<double> systemUptime() override { return uptimeAtStart_ + time_.elapsed(); }
  int thermalState() override { return thermal_; }

 private:
  Timeline time_;
  double uptimeAtStart_;
  int thermal_;
};

}  // namespace

bool buildProcessInfo(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  if (!expectKeys(ctx, section, "processInfo", {"uptimeSec", "thermalState"})) return false;
  const auto uptime = requiredNumber(ctx, section, "uptimeSec", "processInfo", 0, 1e12);
  const auto thermal = optionalInteger(ctx, section, "thermalState", "processInfo", 0, 3);
  if (!ctx.error.empty()) return false;
  out.processInfo = std::make_shared<SimProcessInfo>(ctx, *uptime, static_cast<int>(thermal.value_or(0)));
  return true;
}

}  // namespace pendra::platform::sim
