#pragma once
// Everything the product asks of the machine, one interface per source.
// A backend fills every member; a source it cannot serve is the interface's
// own base class, which answers "not available".

#include <memory>

#include "platform/clock.h"
#include "platform/hid.h"
#include "platform/hoststats.h"
#include "platform/interfaces.h"
#include "platform/netstore.h"
#include "platform/power.h"
#include "platform/powersources.h"
#include "platform/procinfo.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/reportlib.h"
#include "platform/smc.h"
#include "platform/sysctl.h"
#include "platform/volumes.h"
#include "platform/wifi.h"

namespace pendra::platform {

struct Platform {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Sysctl> sysctl;
  std::shared_ptr<HostStats> hostStats;
  std::shared_ptr<ProcessInfo> processInfo;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<SMCTransport> smc;
  std::shared_ptr<HIDEvents> hid;
  std::shared_ptr<Interfaces> interfaces;
  std::shared_ptr<NetworkStore> networkStore;
  std::shared_ptr<Wifi> wifi;
  std::shared_ptr<Volumes> volumes;
  std::shared_ptr<PowerSources> powerSources;
  std::shared_ptr<PowerEvents> powerEvents;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<ReportLibraries> reportLibraries;
};

// A platform where every source answers "not available", on the given clock.
Platform unavailablePlatform(std::shared_ptr<Clock> clock);

// The running system's own backend: defined by the backend library the build
// picks for the system (platform/linux, platform/darwin, platform/none).
Platform nativePlatform();

// The running system's power notices, for the one program that acts on them
// (the fan daemon), from a library of their own (`pendra_native_power`): a
// program that never subscribes (the collector) loads nothing they need.
// nativePlatform's own `powerEvents` may answer "not available".
std::shared_ptr<PowerEvents> nativePowerEvents();

}  // namespace pendra::platform
