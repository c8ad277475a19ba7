// The network store on Linux: the global IPv4 state from the routing table,
// an interface's IPv4 address from the kernel.
#include "platform/linux/netstore.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/linux/interfaces.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
AddressLookup kernelAddressLookup() {
  // One datagram socket for the process's life: each lookup is one ioctl.
  struct Socket {
    // The initialiser runs when the Socket is made, and a failed call leaves -1, which each later
    // lookup reports as no address.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Socket() {
      if (fd >= 0) ::close(fd);
    }
  };
  // The returned std::function must be copyable, so its copies share one Socket and the descriptor
  // closes with the last of them.
  auto socket = std::make_shared<Socket>();
  return [socket](const std::string& iface) -> std::optional<std::string> {
    if (socket->fd < 0 || !validInterfaceName(iface)) return std::nullopt;
    ifreq req{};
    // The request was zeroed first, so the copied name is followed by the NUL the kernel needs;
    // this relies on the length check in validInterfaceName.
    std::memcpy(req.ifr_name, iface.data(), iface.size());
    req.ifr_addr.sa_family = AF_INET;
    if (::ioctl(socket->fd, SIOCGIFADDR, &req) != 0) return std::nullopt;
    sockaddr_in sin{};
    std::memcpy(&sin, &req.ifr_addr, sizeof sin);
    if (sin.sin_family != AF_INET) return std::nullopt;
    return dotted(sin.sin_addr.s_addr);
  };
}

LinuxNetworkStore::LinuxNetworkStore(std::shared_ptr<RouteFile> route, AddressLookup addresses)
    : route_(std::move(route)), addresses_(std::move(addresses)) {}

bool LinuxNetworkStore::open(std::string_view clientName) {
  (void)clientName;
  return true;
}

std::optional<Value> LinuxNetworkStore::copyValue(std::string_view key) {
  using netstore::kInterfacePrefix;
  using netstore::kIPv4Suffix;
  if (key == netstore::kGlobalIPv4) {
    const auto route = route_->take(RouteFile::kStore);
    if (!route) return std::nullopt;
    Dict d;
    // Text and raw bytes are updated together, and only when a route was found; a read without a
    // route leaves the last pair in place.
    primaryText_ = toValidUtf8(route->iface);
    primaryBytes_ = route->iface;
    d.set(netstore::kPrimaryInterface, primaryText_);
    if (route->gateway) d.set(netstore::kRouter, *route->gateway);
    return d;
  }
  // The size test keeps the length subtraction below from wrapping when prefix and suffix overlap
  // in a short key, and it refuses an empty interface name.
  if (key.starts_with(kInterfacePrefix) && key.ends_with(kIPv4Suffix) &&
      key.size() > kInterfacePrefix.size() + kIPv4Suffix.size()) {
    std::string iface(key.substr(kInterfacePrefix.size(), key.size() - kInterfacePrefix.size() - kIPv4Suffix.size()));
    // Calling an empty std::function would throw, so a store built without a lookup answers that
    // there is no value.
    if (!addresses_) return std::nullopt;
    // This takes effect only after a global read has filled the pair; until then primaryText_ is
    // empty and cannot equal the non-empty name here.
    if (iface == primaryText_) iface = primaryBytes_;
    const auto address = addresses_(iface);
    if (!address) return std::nullopt;
    Dict d;
    d.set(netstore::kAddresses, List{Value(*address)});
    return d;
  }
  return std::nullopt;
}

}  // namespace pendra::platform::kernel
