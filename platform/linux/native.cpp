// The Linux machine, read from the kernel.

#include <cstdlib>

#include "platform/linux/native.h"

#include "platform/linux/hid.h"
#include "platform/linux/hoststats.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/powersources.h"
#include "platform/linux/procinfo.h"
#include "platform/linux/registry.h"
#include "platform/linux/reportlib.h"
#include "platform/linux/smc.h"
#include "platform/linux/sysctl.h"
#include "platform/linux/volumes.h"
#include "platform/linux/wifi.h"

namespace pendra::platform {

namespace kernel {

namespace {

// On the running machine the kernel tells when interfaces or block devices
// come and go (sysfs keeps no folder times); where its notices cannot be had,
// the devices are looked up again every few seconds. A fixture tree is an
// ordinary folder, whose times tell.
constexpr double kRescanSeconds = 5;

template <typename Notice>
linuxfs::Notices<Notice> noticesOf(const std::string& root, const std::shared_ptr<Clock>& clock, const char* folder,
                                   linuxfs::Notices<Notice> (*kernel)(linuxfs::DeviceChanges,
                                                                      std::shared_ptr<linuxfs::NoticePoll>),
                                   const std::shared_ptr<linuxfs::NoticePoll>& poll) {
  if (root != "/") return linuxfs::noticesOf<Notice>(linuxfs::folderChanges(linuxfs::under(root, folder)));
  return kernel(linuxfs::periodicChanges(clock, kRescanSeconds), poll);
}

}  // namespace

Platform linuxPlatform(const std::string& root, std::shared_ptr<Clock> clock, AddressLookup addresses,
                       std::string fanSavedDir) {
  // The link, device and route notices of a sample: one poll of the three.
  auto poll = std::make_shared<linuxfs::NoticePoll>();
  auto linkNotices = noticesOf(root, clock, "sys/class/net", linuxfs::linkNotices, poll);
  auto blockNotices = noticesOf(root, clock, "sys/block", linuxfs::blockNotices, poll);
  Platform p = unavailablePlatform(std::move(clock));
  auto meminfo = std::make_shared<MemInfoFile>(linuxfs::under(root, "proc/meminfo"));
  p.sysctl = std::make_shared<LinuxSysctl>(root, meminfo);
  p.hostStats = std::make_shared<LinuxHostStats>(root, meminfo);
  p.processInfo = std::make_shared<LinuxProcessInfo>(root);
  auto supplies = std::make_shared<PowerSupplies>(scanPowerSupplies(root));
  p.registry = std::make_shared<LinuxRegistry>(root, supplies, std::move(blockNotices));
  p.powerSources = std::make_shared<LinuxPowerSources>(supplies);
  p.volumes = std::make_shared<LinuxVolumes>(root);
  // The route table is read each sample where no notice tells of its changes.
  const auto always = [] { return true; };
  auto route = std::make_shared<RouteFile>(linuxfs::under(root, "proc/net/route"),
                                           root == "/" ? linuxfs::routeChanges(always, poll) : always);
  p.interfaces = std::make_shared<LinuxInterfaces>(root, route, std::move(linkNotices));
  p.networkStore = std::make_shared<LinuxNetworkStore>(route, std::move(addresses));
  p.wifi = std::make_shared<LinuxWifi>(root, root == "/" ? nl80211Query() : WirelessQuery());
  p.reportLibraries = std::make_shared<LinuxReportLibraries>(root);
  auto hwmon = std::make_shared<Hwmon>(scanHwmon(root));
  p.hid = std::make_shared<LinuxHID>(hwmon);
  p.smc = std::make_shared<LinuxSMC>(
      hwmon, FanControlSettings{std::move(fanSavedDir), linuxfs::under(root, "proc/acpi/ibm/fan")});
  return p;
}

}  // namespace kernel

// The kernel's files are read under PENDRA_LINUX_ROOT and the fans' original
// modes kept in PENDRA_FAN_SAVED_DIR where they are set: the tests run the
// programs on fixture trees that way. Whoever starts the daemon sets them.
Platform nativePlatform() {
  const auto setting = [](const char* name, std::string otherwise) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? std::string(v) : otherwise;
  };
  return kernel::linuxPlatform(setting("PENDRA_LINUX_ROOT", "/"), std::make_shared<SystemClock>(),
                               kernel::kernelAddressLookup(),
                               setting("PENDRA_FAN_SAVED_DIR", kernel::FanControlSettings{}.savedDir));
}

}  // namespace pendra::platform
