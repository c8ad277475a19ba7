#pragma once
// The SMC on Linux: hwmon fans as the SMC's fan keys.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/fancontrol.h"
#include "platform/linux/hwmon.h"
#include "platform/smc.h"

namespace pendra::platform::kernel {

// hwmon fans as the SMC's fan keys: "FNum", and "F" n "Ac", "Mn", "Mx" as
// "flt " values; for a fan with a writable control also "F" n "md" (ui8: 1
// while the fan is held, that is taken and not yet handed back) and "Tg"
// ("flt ": the rpm target). Writing 1 to "md" saves the fan's original mode
// and takes it; 0 restores the original; a target is written only to a
// held fan. Every other key is unknown.
class LinuxSMC final : public SMCTransport {
 public:
  explicit LinuxSMC(std::shared_ptr<Hwmon> hwmon, FanControlSettings settings = {})
      : hwmon_(std::move(hwmon)), settings_(std::move(settings)), saved_(settings_.savedDir) {}
  std::optional<std::uint32_t> openService(std::string_view className) override;
  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                       SMCBlock& out) override;
  void close(std::uint32_t connection) override { (void)connection; }
  // In the folder of the saved originals: one daemon drives these fans.
  std::string ownerLock() override { return settings_.savedDir + "/daemon.lock"; }
  std::optional<FanSource> fanSource(std::size_t index) override {
    if (index >= hwmon_->fans.size()) return std::nullopt;
    const HwmonFan& f = hwmon_->fans[index];
    return FanSource{f.chip, f.sensor, cleanChipName(f.driver)};
  }

  // The fans' controls, for what the keys above do.
  bool held(std::size_t fan);
  bool take(std::size_t fan);
  bool handBack(std::size_t fan);
  bool steer(std::size_t fan, double rpm);

 private:
  struct Pending {
    std::uint32_t code;
    double value;
  };
  struct Key {
    std::uint32_t type = 0;
    std::uint32_t size = 0;
  };
  std::optional<Key> keyOf(std::uint32_t code, std::optional<double>* value);
  const SavedMode* savedFor(std::size_t fan);
  bool watchdogHeld();

  std::shared_ptr<Hwmon> hwmon_;
  FanControlSettings settings_;
  SavedModes saved_;
  bool loaded_ = false;
  std::optional<std::vector<SavedMode>> modes_;  // read at the first need; absent when refused
  std::map<std::size_t, double> targets_;         // of the held fans
  std::optional<Pending> pending_;  // the value read with the last key-info request
  bool unsafe_ = false;             // the last take was refused for the saved modes' sake
};

}  // namespace pendra::platform::kernel
