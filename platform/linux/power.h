#pragma once
// Power notices on Linux: systemd-logind over the system bus (sd-bus).
//
// A delay inhibitor ("sleep:shutdown") is held from the start. logind
// announces a coming sleep or power-off with PrepareForSleep(true) or
// PrepareForShutdown(true) and then waits, up to its InhibitDelayMaxSec,
// until every delay inhibitor is closed: the acknowledgement closes ours.
// PrepareForSleep(false) (the machine woke) and PrepareForShutdown(false)
// (the power-off was cancelled) take a new one.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/power.h"

struct sd_bus;

namespace pendra::platform::kernel {

class LinuxPowerEvents final : public PowerEvents {
 public:
  // `address`: a bus to connect to (the tests' private one); empty: the system bus.
  explicit LinuxPowerEvents(std::string address = {});
  ~LinuxPowerEvents() override;
  LinuxPowerEvents(const LinuxPowerEvents&) = delete;
  LinuxPowerEvents& operator=(const LinuxPowerEvents&) = delete;

  // False when there is no bus or no logind on it, or no inhibitor was given.
  // The handler runs on this source's own thread: kSystemWillSleep,
  // kSystemWillPowerOff, and kSystemHasPoweredOn after a wake.
  bool registerForSystemPower(Handler handler) override;
  // Closes the inhibitor, once, for the notice that `argument` numbers.
  void allowPowerChange(std::uintptr_t argument) override;

  // Whether an inhibitor is held now.
  bool inhibiting() const;

 private:
  struct Signals;  // logind's two signals, heard on the bus
  friend struct Signals;
  bool inhibit();
  void notify(std::uint32_t messageType);
  void run();

  std::string address_;
  sd_bus* bus_ = nullptr;
  Handler handler_;
  int stop_ = -1;  // an eventfd that ends the thread
  std::thread thread_;

  mutable std::mutex mutex_;
  int inhibitor_ = -1;
  std::uintptr_t notice_ = 0;  // the last notice handed to the handler
};

}  // namespace pendra::platform::kernel
