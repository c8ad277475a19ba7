#pragma once
// The SMC kernel service's user client: open by service class, exchange
// 80-byte parameter blocks, close.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pendra::platform {

using SmcBlock = std::array<std::uint8_t, 80>;

class SmcTransport {
 public:
  virtual ~SmcTransport() = default;
  // Match the class, take its first service and open a user client of type 0.
  // Absent when any step fails; nothing stays retained then.
  virtual std::optional<std::uint32_t> openService(std::string_view className) {
    (void)className;
    return std::nullopt;
  }
  // One struct-method call; 0 on success, with `out` filled.
  virtual int callStructMethod(std::uint32_t connection, std::uint32_t selector, const SmcBlock& in,
                               SmcBlock& out) {
    (void)connection; (void)selector; (void)in; (void)out;
    return -1;
  }
  virtual void close(std::uint32_t connection) { (void)connection; }
};

}  // namespace pendra::platform
