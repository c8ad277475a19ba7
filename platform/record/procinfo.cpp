// Uptime, thermal state and the system's name. The uptime is kept as it was
// read: a description of one moment does not grow older.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/record/sources.h"

namespace pendra::platform::record {
namespace {

class RecordingProcessInfo final : public ProcessInfo {
 public:
  RecordingProcessInfo(std::shared_ptr<ProcessInfo> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  std::optional<double> systemUptime() override {
    std::lock_guard lock(mutex_);
    if (!uptime_) {
      // What a description holds: 0 to 10^12 seconds. None at all reads as
      // 0, as the collector takes a missing uptime.
      const double v = inner_->systemUptime().value_or(0);
      uptime_ = std::isfinite(v) ? std::clamp(v, 0.0, 1e12) : 0.0;
    }
    return *uptime_;
  }
  int thermalState() override {
    std::lock_guard lock(mutex_);
    if (!thermal_) {
      const int v = inner_->thermalState();
      thermal_ = v >= 0 && v <= 3 ? v : 0;  // the others read as nominal
    }
    return *thermal_;
  }
  std::optional<std::string> distributionName() override {
    std::lock_guard lock(mutex_);
    if (!distribution_) {
      auto v = inner_->distributionName();
      if (v) v = redactor_->text(*v);
      distribution_.emplace(v);
    }
    return *distribution_;
  }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    if (!uptime_ && !thermal_ && !distribution_) return true;
    ojson s = ojson::object();
    // The section needs the uptime; a description of one moment keeps it still.
    s["uptimeSec"] = uptime_.value_or(0);
    s["uptimeGrows"] = false;
    if (thermal_ && *thermal_ != 0) s["thermalState"] = *thermal_;
    if (distribution_ && *distribution_) s["distribution"] = **distribution_;
    out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ProcessInfo> inner_;
  std::shared_ptr<Redactor> redactor_;
  std::optional<double> uptime_;
  std::optional<int> thermal_;
  std::optional<std::optional<std::string>> distribution_;
};

}  // namespace

Section recordProcessInfo(Platform& p, std::shared_ptr<Redactor> r) {
  auto rec = std::make_shared<RecordingProcessInfo>(p.processInfo, std::move(r));
  p.processInfo = rec;
  return {"processInfo", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
