#pragma once
// Process-information service: uptime and thermal state of the system.

#include <optional>

namespace pendra::platform {

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;
  // Seconds the system has been awake since it was started.
  virtual std::optional<double> systemUptime() { return std::nullopt; }
  // 0 nominal, 1 fair, 2 serious, 3 critical.
  virtual int thermalState() { return 0; }
};

}  // namespace pendra::platform
