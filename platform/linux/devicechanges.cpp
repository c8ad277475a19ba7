/*
 * Builds callables that tell a caller when to scan its devices again. Each keeps its own state
 * between calls: a netlink socket to drain, the last times of a folder, or the next due time on a
 * clock. The link, route and device variants differ only in the protocol and group they give
 * netlinkChanges, which hands back the caller's fallback when its socket cannot be opened.
 */
#include "platform/linux/devicechanges.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pendra::platform::linuxfs {
namespace {

constexpr unsigned kKernelEvents = 1;  // the uevent group the kernel sends to

// Owns the descriptor, so it cannot be copied: two owners would close it twice.
class NetlinkSocket {
 public:
  NetlinkSocket(int protocol, unsigned groups)
      : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol)) {
    if (fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      // Makes open() report the failure and keeps the destructor from closing the number again.
      fd_ = -1;
    }
  }
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  bool open() const { return fd_ >= 0; }

  // Reads every waiting notice; true when there was one or some were lost.
  bool drain() {
    bool any = false;
    // A longer notice is cut to this size, which does no harm because only its arrival counts.
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // ENOBUFS: the socket overflowed and notices were dropped.
      if (n < 0 && errno == ENOBUFS) {
        any = true;
        continue;
      }
      return any;
    }
  }

 private:
  int fd_;
};

}  // namespace

DeviceChanges netlinkChanges(int protocol, unsigned groups, DeviceChanges otherwise) {
  // std::function needs a callable that can be copied; copies share this one socket and its queue.
  auto socket = std::make_shared<NetlinkSocket>(protocol, groups);
  if (!socket->open()) return otherwise;
  // The socket is open before the first scan, so nothing between the two is missed.
  return [socket, first = true]() mutable {
    // Drained on the first call too, so notices that came before the first scan do not cause a
    // second one.
    const bool any = socket->drain();
    if (first) {
      first = false;
      return true;
    }
    return any;
  };
}

DeviceChanges folderChanges(std::string path) {
  struct Times {
    timespec modified{}, changed{};
    bool seen = false;
  };
  return [path = std::move(path), last = Times{}, first = true]() mutable {
    struct stat st {};
    // When stat fails, seen stays false: a folder that goes or comes back is a change, one that
    // stays missing is not.
    Times now;
    if (::stat(path.c_str(), &st) == 0) {
      now.modified = st.st_mtim;
      now.changed = st.st_ctim;
      now.seen = true;
    }
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    const bool differs = first || now.seen != last.seen || !same(now.modified, last.modified) || !same(now.changed, last.changed);
    last = now;
    first = false;
    return differs;
  };
}

DeviceChanges periodicChanges(std::shared_ptr<Clock> clock, double seconds) {
  return [clock = std::move(clock), seconds, next = -1.0]() mutable {
    const double now = clock->now();
    // The last test catches a clock set back. With 5 seconds and a scan at 100, next is 105: 104
    // answers false, while 105 and 99 both answer true.
    if (next >= 0 && now < next && now >= next - seconds) return false;
    next = now + seconds;
    return true;
  };
}

DeviceChanges linkChanges(DeviceChanges otherwise) {
  return netlinkChanges(NETLINK_ROUTE, RTMGRP_LINK, std::move(otherwise));
}

DeviceChanges routeChanges(DeviceChanges otherwise) {
  return netlinkChanges(NETLINK_ROUTE, RTMGRP_IPV4_ROUTE, std::move(otherwise));
}

DeviceChanges deviceEvents(DeviceChanges otherwise) {
  return netlinkChanges(NETLINK_KOBJECT_UEVENT, kKernelEvents, std::move(otherwise));
}

}  // namespace pendra::platform::linuxfs
