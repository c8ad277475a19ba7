#pragma once
// Uptime, thermal state and the distribution's name on Linux.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/kernelfile.h"
#include "platform/procinfo.h"

namespace pendra::platform::kernel {

// The name os-release gives the system: PRETTY_NAME, else NAME and
// VERSION_ID, else NAME; empty when it names none.
std::string parseOsRelease(std::string_view text);

std::optional<double> parseUptime(std::string_view text);

// One thermal zone: its temperature and its trip points, in millidegrees.
struct TripPoint {
  std::string type;  // "active", "passive", "hot", "critical"
  std::int64_t milliCelsius = 0;
};
// 3 at a hot or critical trip, 2 at a passive trip (the kernel throttles
// there), 1 at an active trip (fans), 0 otherwise.
int thermalStateOf(std::int64_t milliCelsius, const std::vector<TripPoint>& trips);

class LinuxProcessInfo final : public ProcessInfo {
 public:
  explicit LinuxProcessInfo(std::string root);
  std::optional<double> systemUptime() override;
  int thermalState() override;
  std::optional<std::string> distributionName() override;

 private:
  struct Zone {
    linuxfs::KernelFile temp;
    std::vector<TripPoint> trips;
  };
  std::string root_;
  linuxfs::KernelFile uptime_;
  std::vector<Zone> zones_;
  std::optional<std::optional<std::string>> distribution_;
};

}  // namespace pendra::platform::kernel
