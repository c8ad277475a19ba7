// pendra-fan-helper: the privileged fan-control daemon. Serves line-delimited
// JSON requests on a Unix-domain socket and hands the fans back to automatic
// control when told to stop.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fanhelper/args.h"
#include "fanhelper/controller.h"
#include "fanhelper/dispatch.h"
#include "fanhelper/server.h"
#include "platform/sim/machine.h"
#include "platform/sim/power.h"

using namespace pendra;

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const char* description = std::getenv("PENDRA_MACHINE");
  const bool simulated = description != nullptr && description[0] != '\0';

  // Before any thread exists, so that every thread inherits the mask and
  // only the waiting threads below ever take these signals.
  const sigset_t stop = fanhelper::signalSet({SIGTERM, SIGINT});
  fanhelper::blockSignals(stop);
  if (simulated) fanhelper::blockSignals(platform::sim::SignalPowerEvents::signals());
  // A peer that vanished must not end the daemon; writes say so as errors.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string socketPath = fanhelper::socketPath(std::getenv("PENDRA_FAN_SOCKET"));
  const std::uint32_t allowed = fanhelper::allowedUid(args);

  // A machine description stands in for the machine this runs on.
  platform::Platform machine;
  if (simulated) {
    auto loaded = platform::sim::loadMachineFile(description, std::make_shared<platform::SystemClock>());
    if (!loaded.platform) {
      std::fprintf(stderr, "pendra-fan-helper: %s\n", loaded.error.c_str());
      return 2;
    }
    machine = std::move(*loaded.platform);
  } else {
    machine = platform::nativePlatform();
  }
  const std::shared_ptr<platform::PowerEvents> power = machine.powerEvents;

  if (fanhelper::restoreOnly(args)) {
    fanhelper::Controller restorer(std::move(machine), std::make_shared<platform::MonotonicClock>(),
                                   fanhelper::threadPause());
    restorer.recoverAtStartup();
    restorer.shutdown();
    return 0;
  }

  // Lives as long as the process: threads still use it when it ends.
  auto* controller = new fanhelper::Controller(std::move(machine), std::make_shared<platform::MonotonicClock>(),
                                               fanhelper::threadPause());
  // The lease's other ends still hold; the one line says what is missing.
  if (!controller->registerSleep(power))
    std::fprintf(stderr, "pendra-fan-helper: sleep and power-off are not watched: the system gives no power notices\n");
  // Fans left in manual mode by an instance that died have no lease any more.
  controller->recoverAtStartup();

  const auto listener = fanhelper::listenUnix(socketPath);
  if (!listener) ::_exit(1);
  const int listenFd = listener->fd;
  const bool serving = fanhelper::runDetached([listenFd, allowed, controller] {
    fanhelper::acceptLoop(listenFd, allowed, [controller](std::string_view line) { return controller->handle(line); });
  });
  if (!serving || !fanhelper::startTimer(1.0, 1.0, [controller] { controller->watchdog(); })) ::_exit(1);

  fanhelper::waitSignal(stop);
  // Holds the fans in automatic mode from here on, whatever is still queued.
  controller->shutdown();
  ::close(listener->fd);
  fanhelper::removeSocketFile(*listener);
  // Other threads are still running: end without running static destructors under them.
  ::_exit(0);
}
