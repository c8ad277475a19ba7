#include "platform/linux/devicechanges.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/interrupted.h"
#include "platform/linux/parse.h"

namespace pendra::platform::linuxfs {
namespace {

constexpr unsigned kKernelEvents = 1;  // the uevent group the kernel sends to

class NetlinkSocket {
 public:
  NetlinkSocket(int protocol, unsigned groups, std::shared_ptr<NoticePoll> poll)
      : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol)) {
    if (fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    if (poll) {
      poll_ = std::move(poll);
      slot_ = poll_->add(fd_);
    }
  }
  ~NetlinkSocket() {
    if (poll_) poll_->remove(slot_);
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  bool open() const { return fd_ >= 0; }

  // Hands every waiting datagram of the kernel's to `visit` (one cut short
  // to the buffer is handed over as far as it goes); true when notices
  // were lost to a full socket.
  template <typename Visit>
  bool drain(Visit&& visit) {
    if (poll_ && !poll_->ready(slot_)) return false;
    bool lost = false;
    char buffer[8192];
    for (;;) {
      sockaddr_nl from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n >= 0) {
        // Only the kernel speaks with port 0; anything else is not a notice.
        if (from.nl_pid == 0) visit(std::string_view(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {  // the socket overflowed and notices were dropped
        lost = true;
        continue;
      }
      return lost;
    }
  }

 private:
  int fd_;
  std::shared_ptr<NoticePoll> poll_;
  std::size_t slot_ = 0;
};

// The notice socket of a source, opened at its second look rather than its
// first: a process that looks once (a one-shot reading) never opens one.
// What changed between the first look and the opening is not known, so the
// second look is of everything, as the first is; from then on nothing is
// missed. Where no socket can be had, `otherwise` answers from then on, as
// it would have from the start.
class LateSocket {
 public:
  LateSocket(int protocol, unsigned groups, std::shared_ptr<NoticePoll> poll)
      : protocol_(protocol), groups_(groups), poll_(std::move(poll)) {}
  // A look's answer where the socket's notices do not give it: true for the
  // first look and for the one that opens the socket (both of everything),
  // `otherwise`'s where no socket could be had; nothing where they do.
  std::optional<bool> answerWithoutNotices(const DeviceChanges& otherwise) {
    if (!looked_) {
      looked_ = true;
      otherwise();  // its own first look, as it would have had without a socket
      return true;
    }
    if (!socket_) {
      socket_ = std::make_unique<NetlinkSocket>(protocol_, groups_, std::move(poll_));
      if (socket_->open()) return true;
    }
    if (!socket_->open()) return otherwise();
    return std::nullopt;
  }
  NetlinkSocket& socket() { return *socket_; }

 private:
  int protocol_;
  unsigned groups_;
  std::shared_ptr<NoticePoll> poll_;
  bool looked_ = false;
  std::unique_ptr<NetlinkSocket> socket_;
};

template <typename Notice, typename Parse>
Notices<Notice> netlinkNotices(int protocol, unsigned groups, DeviceChanges otherwise, Parse parse,
                               std::shared_ptr<NoticePoll> poll) {
  auto late = std::make_shared<LateSocket>(protocol, groups, std::move(poll));
  return [late, otherwise = std::move(otherwise), parse](std::vector<Notice>& out) {
    if (const auto answer = late->answerWithoutNotices(otherwise)) return *answer;
    if (late->socket().drain([&](std::string_view datagram) { parse(datagram, out); })) {
      out.clear();  // notices were lost: everything is looked at anyway
      return true;
    }
    return false;
  };
}

std::string_view field(std::string_view event, std::string_view key) {
  std::size_t at = 0;
  while (at < event.size()) {
    std::size_t end = event.find('\0', at);
    if (end == std::string_view::npos) end = event.size();
    const std::string_view entry = event.substr(at, end - at);
    if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=')
      return entry.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

}  // namespace

std::size_t NoticePoll::add(int fd) {
  fds_.push_back({fd, POLLIN, 0});
  answered_.push_back(true);
  return fds_.size() - 1;
}

void NoticePoll::remove(std::size_t slot) {
  if (slot < fds_.size()) fds_[slot].fd = -1;
}

bool NoticePoll::ready(std::size_t slot) {
  if (slot >= fds_.size()) return true;
  if (answered_[slot]) {
    // A poll that fails tells nothing: every socket is read.
    if (retryInterrupted([&] { return ::poll(fds_.data(), fds_.size(), 0); }) < 0)
      for (pollfd& p : fds_) p.revents = POLLIN;
    answered_.assign(answered_.size(), false);
  }
  answered_[slot] = true;
  return fds_[slot].revents != 0;
}

DeviceChanges netlinkChanges(int protocol, unsigned groups, DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll) {
  auto late = std::make_shared<LateSocket>(protocol, groups, std::move(poll));
  return [late, otherwise = std::move(otherwise)]() {
    if (const auto answer = late->answerWithoutNotices(otherwise)) return *answer;
    bool any = false;
    if (late->socket().drain([&any](std::string_view) { any = true; })) any = true;
    return any;
  };
}

void parseLinkNotices(std::string_view datagram, std::vector<LinkNotice>& out) {
  while (datagram.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, datagram.data(), sizeof header);
    if (header.nlmsg_len < sizeof header) return;
    // A message cut short by the buffer is read as far as it goes.
    const std::string_view message = datagram.substr(0, std::min<std::size_t>(header.nlmsg_len, datagram.size()));
    const std::size_t next = NLMSG_ALIGN(header.nlmsg_len);
    datagram.remove_prefix(std::min(next, datagram.size()));
    if (header.nlmsg_type != RTM_NEWLINK && header.nlmsg_type != RTM_DELLINK) continue;
    if (message.size() < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
    ifinfomsg info;
    std::memcpy(&info, message.data() + NLMSG_HDRLEN, sizeof info);
    LinkNotice notice;
    notice.gone = header.nlmsg_type == RTM_DELLINK;
    notice.index = info.ifi_index;
    std::string_view attributes = message.substr(NLMSG_LENGTH(sizeof(ifinfomsg)));
    while (attributes.size() >= sizeof(rtattr)) {
      rtattr attribute;
      std::memcpy(&attribute, attributes.data(), sizeof attribute);
      if (attribute.rta_len < sizeof attribute || attribute.rta_len > attributes.size()) break;
      if (attribute.rta_type == IFLA_IFNAME) {
        std::string_view name = attributes.substr(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        name = name.substr(0, name.find('\0'));
        notice.name.assign(name);
        break;
      }
      attributes.remove_prefix(std::min<std::size_t>(RTA_ALIGN(attribute.rta_len), attributes.size()));
    }
    out.push_back(std::move(notice));
  }
}

std::optional<BlockNotice> parseBlockEvent(std::string_view datagram) {
  if (field(datagram, "SUBSYSTEM") != "block" || field(datagram, "DEVTYPE") != "disk") return std::nullopt;
  const std::string_view action = field(datagram, "ACTION");
  if (action != "add" && action != "remove") return std::nullopt;
  const auto major = parseU64(field(datagram, "MAJOR"));
  const auto minor = parseU64(field(datagram, "MINOR"));
  if (!major || !minor || *major > 0xfffff || *minor > 0xfffff) return std::nullopt;
  BlockNotice notice;
  notice.gone = action == "remove";
  notice.device = makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
  notice.name.assign(field(datagram, "DEVNAME"));
  notice.isVirtual = field(datagram, "DEVPATH").starts_with("/devices/virtual/");
  return notice;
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

DeviceChanges routeChanges(DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll) {
  return netlinkChanges(NETLINK_ROUTE, RTMGRP_IPV4_ROUTE, std::move(otherwise), std::move(poll));
}

LinkNotices linkNotices(DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll) {
  return netlinkNotices<LinkNotice>(NETLINK_ROUTE, RTMGRP_LINK, std::move(otherwise), parseLinkNotices, std::move(poll));
}

BlockNotices blockNotices(DeviceChanges otherwise, std::shared_ptr<NoticePoll> poll) {
  return netlinkNotices<BlockNotice>(
      NETLINK_KOBJECT_UEVENT, kKernelEvents, std::move(otherwise),
      [](std::string_view datagram, std::vector<BlockNotice>& out) {
        if (auto notice = parseBlockEvent(datagram)) out.push_back(std::move(*notice));
      },
      std::move(poll));
}

}  // namespace pendra::platform::linuxfs
