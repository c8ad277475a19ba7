#pragma once
// System power notifications: a source that tells of a coming sleep or
// power-off and waits for the acknowledgement before the system goes down.

#include <cstdint>
#include <functional>

namespace pendra::platform {

// The message types a handler is told of.
inline constexpr std::uint32_t kSystemWillSleep = 0xE0000280;
inline constexpr std::uint32_t kCanSystemSleep = 0xE0000270;
inline constexpr std::uint32_t kSystemWillPowerOff = 0xE0000250;
// The system woke; nothing to acknowledge.
inline constexpr std::uint32_t kSystemHasPoweredOn = 0xE0000300;

class PowerEvents {
 public:
  // Called on the source's own thread with the message type and its
  // argument, an opaque value handed back in the acknowledgement.
  using Handler = std::function<void(std::uint32_t messageType, std::uintptr_t argument)>;

  virtual ~PowerEvents();
  // Subscribes the handler for the rest of the process; false when the
  // system gives no power notifications, and the handler is then never called.
  virtual bool registerForSystemPower(Handler handler);
  // Lets the system go on with the change that the message announced.
  virtual void allowPowerChange(std::uintptr_t argument);
};

}  // namespace pendra::platform
