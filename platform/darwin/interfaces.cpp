// The interface list with 64-bit counters from the routing sysctl; where
// the system refuses it, the interface address list with its 32-bit ones.

#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/socket.h>
#include <sys/sysctl.h>

#include <cerrno>

#include "platform/darwin/routing.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

// The raw reply of the routing sysctl, for parseInterfaceList to take apart. The zeros in the
// request stand for any address family and all interfaces.
std::optional<std::vector<std::uint8_t>> routingList() {
  int mib[] = {CTL_NET, PF_ROUTE, 0, 0, NET_RT_IFLIST2, 0};
  // The list may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::size_t size = 0;
    if (sysctl(mib, 6, nullptr, &size, nullptr, 0) != 0) return std::nullopt;
    // An eighth more than asked for, so that a little growth fits: 4000 bytes become 4500. The
    // second call reports what was really written, and the buffer is cut to that.
    std::vector<std::uint8_t> buffer(size + size / 8);
    std::size_t got = buffer.size();
    if (sysctl(mib, 6, buffer.data(), &got, nullptr, 0) == 0) {
      buffer.resize(got);
      return buffer;
    }
    // ENOMEM means the list outgrew the buffer, which a new size can cure; other errors end the
    // attempts.
    if (errno != ENOMEM) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<InterfaceEntry>> addressList() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceEntry> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    InterfaceEntry e{a->ifa_name, std::nullopt};
    // getifaddrs lists an interface once per address, and only its link-level entry carries
    // counters. The rest are kept without them, so a name can occur several times.
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_LINK && a->ifa_data != nullptr) {
      const auto* d = static_cast<const if_data*>(a->ifa_data);
      e.link = LinkCounters{d->ifi_ibytes, d->ifi_obytes, std::nullopt, std::nullopt};
    }
    out.push_back(std::move(e));
  }
  freeifaddrs(list);
  return out;
}

class DarwinInterfaces final : public Interfaces {
 public:
  std::optional<std::vector<InterfaceEntry>> list() override {
    if (const auto bytes = routingList()) {
      auto entries = parseInterfaceList(*bytes);
      // A reply that yields no entries is treated like a refusal and falls through to the address
      // list.
      if (!entries.empty()) return entries;
    }
    return addressList();
  }
};

}  // namespace

std::shared_ptr<Interfaces> makeInterfaces() { return std::make_shared<DarwinInterfaces>(); }

}  // namespace pendra::platform::darwin
