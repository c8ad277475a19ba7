// System power notifications (IOKit power management), delivered on a
// global queue of utility quality of service. The system tells of a coming
// sleep and waits for the acknowledgement (30 seconds at most); it sends no
// notice before a power-off: shutdown reaches the daemon as SIGTERM from
// launchd.

#include "platform/darwin/frameworks.h"
#include "platform/darwin/sources.h"
#include "platform/power.h"

namespace pendra::platform::darwin {
namespace {

class DarwinPowerEvents final : public PowerEvents {
 public:
  bool registerForSystemPower(Handler handler) override {
    if (connection_ != 0) return false;  // one subscription per process
    handler_ = std::move(handler);
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    connection_ = IORegisterForSystemPower(this, &port, &DarwinPowerEvents::delivered, &notifier);
    if (connection_ == 0 || port == nullptr) {
      connection_ = 0;
      return false;
    }
    // The registration lasts as long as the process; the process's end releases it.
    IONotificationPortSetDispatchQueue(port, dispatch_get_global_queue(QOS_CLASS_UTILITY, 0));
    return true;
  }

  void allowPowerChange(std::uintptr_t argument) override {
    if (connection_ != 0) IOAllowPowerChange(connection_, static_cast<intptr_t>(argument));
  }

 private:
  static void delivered(void* self, io_service_t, uint32_t messageType, void* argument) {
    auto* events = static_cast<DarwinPowerEvents*>(self);
    if (events->handler_) events->handler_(messageType, reinterpret_cast<std::uintptr_t>(argument));
  }

  Handler handler_;
  io_connect_t connection_ = 0;
};

}  // namespace

std::shared_ptr<PowerEvents> makePowerEvents() { return std::make_shared<DarwinPowerEvents>(); }

}  // namespace pendra::platform::darwin
