#pragma once
// The macOS sources behind the seam, one per file of this folder, each over
// the platform's own calls.

#include <memory>

#include "platform/platform.h"
#include "platform/power.h"

namespace pendra::platform::darwin {

std::shared_ptr<Sysctl> makeSysctl();
std::shared_ptr<HostStats> makeHostStats();
std::shared_ptr<ProcessInfo> makeProcessInfo();
std::shared_ptr<Registry> makeRegistry();
std::shared_ptr<SMCTransport> makeSMC();
std::shared_ptr<HIDEvents> makeHID();
std::shared_ptr<Interfaces> makeInterfaces();
std::shared_ptr<NetworkStore> makeNetworkStore();
std::shared_ptr<Wifi> makeWifi();
std::shared_ptr<Volumes> makeVolumes();
std::shared_ptr<PowerSources> makePowerSources();
std::shared_ptr<Processes> makeProcesses();
std::shared_ptr<ReportLibraries> makeReportLibraries();
std::shared_ptr<PowerEvents> makePowerEvents();

}  // namespace pendra::platform::darwin
