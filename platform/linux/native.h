#pragma once
// The Linux machine: every source under one root ("/" for the running
// machine, a fixture tree in tests).

#include <memory>
#include <string>

#include "platform/linux/fancontrol.h"
#include "platform/linux/netstore.h"
#include "platform/platform.h"

namespace pendra::platform::kernel {

// Every source of the running machine under `root`, on `clock`; the fans'
// original modes are kept in `fanSavedDir`.
Platform linuxPlatform(const std::string& root, std::shared_ptr<Clock> clock,
                       AddressLookup addresses = kernelAddressLookup(),
                       std::string fanSavedDir = FanControlSettings{}.savedDir);

}  // namespace pendra::platform::kernel
