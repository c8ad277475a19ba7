/*
 * Fills a Platform with fresh base-class objects, so callers can call these sources without null
 * checks.
 */
#include "platform/platform.h"

namespace pendra::platform {

Platform unavailablePlatform(std::shared_ptr<Clock> clock) {
  Platform p;
  // Stored as given: a null clock stays null, since nothing here replaces it.
  p.clock = std::move(clock);
  p.sysctl = std::make_shared<Sysctl>();
  p.hostStats = std::make_shared<HostStats>();
  // The base thermalState() returns 0, which reads as nominal rather than absent.
  p.processInfo = std::make_shared<ProcessInfo>();
  p.registry = std::make_shared<Registry>();
  p.smc = std::make_shared<SMCTransport>();
  p.hid = std::make_shared<HIDEvents>();
  p.interfaces = std::make_shared<Interfaces>();
  p.networkStore = std::make_shared<NetworkStore>();
  p.wifi = std::make_shared<Wifi>();
  p.volumes = std::make_shared<Volumes>();
  p.powerSources = std::make_shared<PowerSources>();
  p.powerEvents = std::make_shared<PowerEvents>();
  p.processes = std::make_shared<Processes>();
  p.reportLibraries = std::make_shared<ReportLibraries>();
  return p;
}

}  // namespace pendra::platform
