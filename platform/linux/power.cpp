#include "platform/linux/power.h"

#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <string_view>

namespace pendra::platform::kernel {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// A bus that does not answer must not hold start-up, or a wake, for long.
constexpr std::uint64_t kCallTimeoutUsec = 2'000'000;

// sd-bus gives its deadlines as absolute CLOCK_MONOTONIC microseconds, so run() must compare them
// with this same clock.
std::uint64_t monotonicUsec() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

struct LinuxPowerEvents::Signals {
  static int onSignal(sd_bus_message* m, void* self, sd_bus_error* error);
};

LinuxPowerEvents::LinuxPowerEvents(std::string address) : address_(std::move(address)) {}

LinuxPowerEvents::~LinuxPowerEvents() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    while (::write(stop_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  if (stop_ >= 0) ::close(stop_);
  if (inhibitor_ >= 0) ::close(inhibitor_);
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

bool LinuxPowerEvents::registerForSystemPower(Handler handler) {
  if (bus_ != nullptr || !handler) return false;
  int r;
  if (address_.empty()) {
    r = sd_bus_open_system(&bus_);
  } else {
    r = sd_bus_new(&bus_);
    if (r >= 0) r = sd_bus_set_address(bus_, address_.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0) r = sd_bus_start(bus_);
  }
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus_, kCallTimeoutUsec);
  // Only the owner of logind's name is heard: the bus itself checks the sender.
  if (r >= 0)
    r = sd_bus_match_signal(bus_, nullptr, kLogind, kPath, kManager, "PrepareForSleep", Signals::onSignal, this);
  if (r >= 0)
    r = sd_bus_match_signal(bus_, nullptr, kLogind, kPath, kManager, "PrepareForShutdown", Signals::onSignal, this);
  if (r < 0 || !inhibit()) {
    if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
    return false;
  }
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0) return false;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { run(); });
  return true;
}

bool LinuxPowerEvents::inhibit() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (inhibitor_ >= 0) return true;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_, kLogind, kPath, kManager, "Inhibit", &error, &reply, "ssss", "sleep:shutdown",
                             "pendra-fan-helper", "Hand the fans back to automatic control", "delay");
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The message owns the descriptor it carries.
  const int mine = r >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (mine < 0) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  inhibitor_ = mine;
  return true;
}

bool LinuxPowerEvents::inhibiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return inhibitor_ >= 0;
}

void LinuxPowerEvents::notify(std::uint32_t messageType) {
  std::uintptr_t notice;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    notice = ++notice_;
  }
  handler_(messageType, notice);
}

void LinuxPowerEvents::allowPowerChange(std::uintptr_t argument) {
  std::lock_guard<std::mutex> hold(mutex_);
  // An older notice's acknowledgement must not drop the lock a wake took since.
  if (argument != notice_ || inhibitor_ < 0) return;
  ::close(inhibitor_);
  inhibitor_ = -1;
}

int LinuxPowerEvents::Signals::onSignal(sd_bus_message* m, void* self, sd_bus_error* error) {
  (void)error;
  auto* events = static_cast<LinuxPowerEvents*>(self);
  const char* member = sd_bus_message_get_member(m);
  const bool sleep = member != nullptr && std::string_view(member) == "PrepareForSleep";
  int start = 0;
  if (sd_bus_message_read(m, "b", &start) < 0) return 0;
  if (start) {
    events->notify(sleep ? kSystemWillSleep : kSystemWillPowerOff);
    return 0;
  }
  // Woken, or the power-off called off: held again for the next time, and
  // the fans may be taken again either way.
  events->inhibit();
  events->notify(kSystemHasPoweredOn);
  return 0;
}

void LinuxPowerEvents::run() {
  for (;;) {
    int r;
    while ((r = sd_bus_process(bus_, nullptr)) > 0) {
    }
    if (r < 0) return;  // the bus went away: no more notices
    std::uint64_t until = 0;
    int timeoutMs = -1;
    if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
      const std::uint64_t now = monotonicUsec();
      timeoutMs = until > now ? static_cast<int>(std::min<std::uint64_t>((until - now + 999) / 1000, 60'000)) : 0;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
  }
}

}  // namespace pendra::platform::kernel

namespace pendra::platform {

// The system bus: DBUS_SYSTEM_BUS_ADDRESS where it is set. Nothing is asked
// of it until the daemon subscribes.
std::shared_ptr<PowerEvents> nativePowerEvents() { return std::make_shared<kernel::LinuxPowerEvents>(); }

}  // namespace pendra::platform
