#pragma once
// The network store on Linux: the global IPv4 state from the routing table,
// an interface's address from the kernel, under the keys the store uses.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/interfaces.h"
#include "platform/netstore.h"

namespace pendra::platform::kernel {

// The IPv4 address of an interface, dotted; absent when it has none.
using AddressLookup = std::function<std::optional<std::string>(const std::string& iface)>;
// The running system's answer: the kernel's address of the interface.
AddressLookup kernelAddressLookup();

// The global IPv4 state from the routing table, an interface's address from
// the kernel, under the keys the store uses.
class LinuxNetworkStore final : public NetworkStore {
 public:
  LinuxNetworkStore(std::shared_ptr<RouteFile> route, AddressLookup addresses);
  bool open(std::string_view clientName) override;
  std::optional<Value> copyValue(std::string_view key) override;

 private:
  std::shared_ptr<RouteFile> route_;
  AddressLookup addresses_;
  // The kernel's own bytes of the primary interface's name, under the valid
  // UTF-8 text the store handed out for it, so that its address is asked
  // for under the name the kernel knows.
  std::string primaryText_, primaryBytes_;
};

}  // namespace pendra::platform::kernel
