#pragma once
// The network configuration store: values by key.

#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace pendra::platform {

// Keys of the store and of the dictionaries under them.
namespace netstore {
inline constexpr const char* kGlobalIPv4 = "State:/Network/Global/IPv4";
inline constexpr const char* kPrimaryInterface = "PrimaryInterface";  // text, under kGlobalIPv4
inline constexpr const char* kRouter = "Router";                      // text, under kGlobalIPv4
inline constexpr const char* kAddresses = "Addresses";                // list of text, under an interface's key
// "State:/Network/Interface/" + name + "/IPv4": one interface's IPv4 state.
inline constexpr std::string_view kInterfacePrefix = "State:/Network/Interface/";
inline constexpr std::string_view kIPv4Suffix = "/IPv4";
inline std::string interfaceIPv4(std::string_view iface) {
  return std::string(kInterfacePrefix) + std::string(iface) + std::string(kIPv4Suffix);
}
}  // namespace netstore

class NetworkStore {
 public:
  virtual ~NetworkStore();
  // Whether a session with the store can be opened under the client name.
  virtual bool open(std::string_view clientName);
  // The value under a key; absent when there is none.
  virtual std::optional<Value> copyValue(std::string_view key);
};

}  // namespace pendra::platform
