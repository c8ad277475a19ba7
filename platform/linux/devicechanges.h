#pragma once
// Whether a set of devices may have changed since the last look, and what
// the kernel told of each, so that the counters of every device are found
// once and looked for again only where a notice says.

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace pendra::platform::linuxfs {

// True when the devices may have changed since the previous call; the first
// call is always true. Never blocks.
using DeviceChanges = std::function<bool()>;

// One look at all of a machine's notice sockets per sample: each source
// drains a socket of its own once a sample, and one poll of every socket,
// made when a source that has had the last answer asks again, tells which
// have anything to read, in place of a read on each that finds nothing.
class NoticePoll {
 public:
  std::size_t add(int fd);
  void remove(std::size_t slot);
  // Whether the socket in `slot` has anything to read (or an error to take).
  bool ready(std::size_t slot);

 private:
  std::vector<pollfd> fds_;  // a negative descriptor: a socket gone
  std::vector<bool> answered_;
};

// The kernel's notices on a netlink socket (`protocol`, multicast `groups`),
// drained without blocking at each call: any notice, or notices lost to a
// full socket, is a change. The socket is opened at the second call, which
// is a change too (a process that looks once opens none). Where no such
// socket can be had, `otherwise` answers instead. With `poll`, the socket is
// read only when it has anything.
DeviceChanges netlinkChanges(int protocol, unsigned groups, DeviceChanges otherwise,
                             std::shared_ptr<NoticePoll> poll = nullptr);

// A change of the folder's modification or change time (an entry added,
// removed or renamed), as an ordinary file system keeps it.
DeviceChanges folderChanges(std::string path);

// A change once every `seconds` of the clock: a rescan where nothing tells.
DeviceChanges periodicChanges(std::shared_ptr<Clock> clock, double seconds);

// Route notices of the kernel's routing socket: IPv4 routes added or removed.
DeviceChanges routeChanges(DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll = nullptr);

// What the kernel told of one interface: a link notice (RTM_NEWLINK for
// one added, renamed or changing state, RTM_DELLINK for one removed or
// moved to another namespace).
struct LinkNotice {
  bool gone = false;
  int index = 0;     // the kernel's interface index
  std::string name;  // raw bytes as the kernel has them; empty when the notice names none
};

// What the kernel told of one whole block device: a device event (uevent)
// of the block subsystem, "add" or "remove".
struct BlockNotice {
  bool gone = false;
  std::uint64_t device = 0;  // makedev(major, minor)
  std::string name;          // DEVNAME, as in /sys/block
  bool isVirtual = false;    // under devices/virtual (loop, device-mapper, md, zram)
};

// Notices since the last look, appended to `out`; true when everything must
// be looked at again instead: the first look, the second (when the notice
// socket is opened: a process that looks once opens none), notices lost to
// a full socket, or, where no notices can be had, whenever `otherwise` says
// the devices may have changed. Never blocks.
template <typename Notice>
using Notices = std::function<bool(std::vector<Notice>& out)>;
using LinkNotices = Notices<LinkNotice>;
using BlockNotices = Notices<BlockNotice>;

// The routing socket's link notices (RTMGRP_LINK).
LinkNotices linkNotices(DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll = nullptr);
// The kernel's device events (uevents) of whole block devices.
BlockNotices blockNotices(DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll = nullptr);
// No notices, only `changes` telling that everything must be looked at again
// (a fixture tree's folder times, a periodic rescan).
template <typename Notice>
Notices<Notice> noticesOf(DeviceChanges changes) {
  return [changes = std::move(changes)](std::vector<Notice>&) { return changes(); };
}

// The link notices among the netlink messages of one datagram; anything
// else, and anything cut short, is passed over.
void parseLinkNotices(std::string_view datagram, std::vector<LinkNotice>& out);
// A kernel device event of a whole block device; absent for any other event
// (another subsystem, a partition, "change", "move") or one that names no
// device number.
std::optional<BlockNotice> parseBlockEvent(std::string_view datagram);

}  // namespace pendra::platform::linuxfs
