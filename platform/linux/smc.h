#pragma once
// The SMC on Linux: hwmon fans as the SMC's fan keys.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/linux/hwmon.h"
#include "platform/smc.h"

namespace pendra::platform::kernel {

// hwmon fans as the SMC's fan keys: "FNum", and "F" n "Ac", "Mn", "Mx" as
// "flt " values. Nothing is writable; every other key is unknown.
class LinuxSMC final : public SMCTransport {
 public:
  explicit LinuxSMC(std::shared_ptr<Hwmon> hwmon) : hwmon_(std::move(hwmon)) {}
  std::optional<std::uint32_t> openService(std::string_view className) override;
  int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SMCBlock& in,
                       SMCBlock& out) override;
  void close(std::uint32_t connection) override { (void)connection; }

 private:
  struct Pending {
    std::uint32_t code;
    double value;
  };
  std::shared_ptr<Hwmon> hwmon_;
  std::optional<Pending> pending_;  // the value read with the last key-info request
};

}  // namespace pendra::platform::kernel
