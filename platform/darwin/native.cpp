// The Mac itself: every source over the platform's own calls.

#include "platform/darwin/sources.h"

namespace pendra::platform {

// Starts from the unavailable platform on a system clock, so a source not assigned below keeps
// what unavailablePlatform gave it.
Platform nativePlatform() {
  Platform p = unavailablePlatform(std::make_shared<SystemClock>());
  p.sysctl = darwin::makeSysctl();
  p.hostStats = darwin::makeHostStats();
  p.processInfo = darwin::makeProcessInfo();
  p.registry = darwin::makeRegistry();
  p.smc = darwin::makeSMC();
  p.hid = darwin::makeHID();
  p.interfaces = darwin::makeInterfaces();
  p.networkStore = darwin::makeNetworkStore();
  p.wifi = darwin::makeWifi();
  p.volumes = darwin::makeVolumes();
  p.powerSources = darwin::makePowerSources();
  p.processes = darwin::makeProcesses();
  p.reportLibraries = darwin::makeReportLibraries();
  p.powerEvents = darwin::makePowerEvents();
  return p;
}

// Each call makes a new object, distinct from the one in nativePlatform(). A sleep must be
// acknowledged through the object that registered, since another has no connection.
std::shared_ptr<PowerEvents> nativePowerEvents() { return darwin::makePowerEvents(); }

}  // namespace pendra::platform
