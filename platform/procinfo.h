#pragma once
// Process-information service: uptime and thermal state of the system.

#include <optional>
#include <string>

namespace pendra::platform {

class ProcessInfo {
 public:
  virtual ~ProcessInfo();
  // Seconds the system has been awake since it was started.
  virtual std::optional<double> systemUptime();
  // 0 nominal, 1 fair, 2 serious, 3 critical.
  virtual int thermalState();
  // The system's name and version where it is not macOS (a Linux
  // distribution as it names itself); absent on macOS, whose version is
  // the named value "kern.osproductversion".
  virtual std::optional<std::string> distributionName();
};

}  // namespace pendra::platform
