#pragma once
// The Linux machine: every source under one root ("/" for the running
// machine, a fixture tree in tests).

#include <memory>
#include <string>

#include "platform/linux/netstore.h"
#include "platform/platform.h"

namespace pendra::platform::kernel {

// Every source of the running machine under `root`, on `clock`.
Platform linuxPlatform(const std::string& root, std::shared_ptr<Clock> clock,
                       AddressLookup addresses = kernelAddressLookup());

}  // namespace pendra::platform::kernel
