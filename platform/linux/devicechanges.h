#pragma once
// Whether a set of devices may have changed since the last look, so that the
// counters of every device are found once and looked for again only then.

#include <functional>
#include <memory>
#include <string>

#include "platform/clock.h"

namespace pendra::platform::linuxfs {

// True when the devices may have changed since the previous call; the first
// call is always true. Never blocks.
using DeviceChanges = std::function<bool()>;

// The kernel's notices on a netlink socket (`protocol`, multicast `groups`),
// drained without blocking at each call: any notice, or notices lost to a
// full socket, is a change. Where no such socket can be had, `otherwise`
// answers instead.
DeviceChanges netlinkChanges(int protocol, unsigned groups, DeviceChanges otherwise);

// A change of the folder's modification or change time (an entry added,
// removed or renamed), as an ordinary file system keeps it.
DeviceChanges folderChanges(std::string path);

// A change once every `seconds` of the clock: a rescan where nothing tells.
DeviceChanges periodicChanges(std::shared_ptr<Clock> clock, double seconds);

// Link notices of the kernel's routing socket: interfaces that appear, go,
// are renamed or change state.
DeviceChanges linkChanges(DeviceChanges otherwise);
// Route notices of the kernel's routing socket: IPv4 routes added or removed.
DeviceChanges routeChanges(DeviceChanges otherwise);
// The kernel's device events (uevents): block devices that appear or go.
DeviceChanges deviceEvents(DeviceChanges otherwise);

}  // namespace pendra::platform::linuxfs
