#pragma once
// A private message bus with a mock of systemd-logind on it, both started
// by the test in a temporary folder of their own and stopped when it goes,
// and a connection for the test to drive the mock: emit logind's signals
// and count the inhibitors it holds.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/daemon/daemon.h"
#include "tests/support/tempfolder.h"

namespace pendra::testing {

// Debian's own interpreter, which the mock is packaged for.
inline constexpr const char* kPython = "/usr/bin/python3";
inline constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";

class LogindMock {
 public:
  LogindMock() : address_("unix:path=" + folder_.file("bus")) {
    if (folder_.path().empty()) return;
    if (::access(kBusDaemon, X_OK) != 0 || ::access(kPython, X_OK) != 0) {
      ADD_FAILURE() << "dbus-daemon or python3-dbusmock missing: run scripts/setup.sh";
      return;
    }
    bus_ = spawn({kBusDaemon, "--session", "--nofork", "--nopidfile", "--syslog-only", "--address=" + address_}, {});
    if (!eventually([&] { return std::filesystem::exists(folder_.file("bus")); })) {
      ADD_FAILURE() << "the bus never started";
      return;
    }
    // The mock logs every call on its standard output.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    mock_ = spawn({kPython, "-m", "dbusmock", "--system", "--template", "logind"},
                  {{"DBUS_SYSTEM_BUS_ADDRESS", address_}}, quiet);
    if (quiet >= 0) ::close(quiet);
    if (sd_bus_new(&client_) < 0 || sd_bus_set_address(client_, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(client_, 1) < 0 || sd_bus_start(client_) < 0) {
      ADD_FAILURE() << "no connection to the bus";
      return;
    }
    if (!eventually([&] { return inhibitors().has_value(); })) ADD_FAILURE() << "the logind mock never answered";
  }
  ~LogindMock() {
    if (client_ != nullptr) sd_bus_flush_close_unref(client_);
    for (pid_t pid : {mock_, bus_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
  LogindMock(const LogindMock&) = delete;
  LogindMock& operator=(const LogindMock&) = delete;

  const std::string& address() const { return address_; }

  // How many inhibitors logind holds now; absent when it does not answer.
  std::optional<int> inhibitors() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "");
    sd_bus_error_free(&error);
    std::optional<int> count;
    if (r >= 0 && sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)") >= 0) {
      int n = 0;
      while (sd_bus_message_skip(reply, "(ssssuu)") > 0) ++n;
      count = n;
    }
    sd_bus_message_unref(reply);
    return count;
  }

  // logind's PrepareForSleep or PrepareForShutdown with its one argument.
  void emit(const char* member, bool starting) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(client_, "org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.DBus.Mock", "EmitSignal", &error, nullptr, "sssav",
                                     "org.freedesktop.login1.Manager", member, "b", 1, "b", starting ? 1 : 0);
    EXPECT_GE(r, 0) << member << ": " << (error.message ? error.message : "");
    sd_bus_error_free(&error);
  }

  // Polls until `done` holds or the wait is over.
  template <class F>
  static bool eventually(F done, std::chrono::milliseconds wait = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  TempFolder folder_;
  std::string address_;
  pid_t bus_ = -1, mock_ = -1;
  sd_bus* client_ = nullptr;
};

}  // namespace pendra::testing
