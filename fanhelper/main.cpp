// pendra-fan-helper: the privileged fan-control daemon. Serves line-delimited
// JSON requests on a Unix-domain socket and hands the fans back to automatic
// control however it is told to stop. With --restore it only hands back what
// a daemon that is gone left behind, and exits.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "fanhelper/args.h"
#include "fanhelper/controller.h"
#include "fanhelper/server.h"
#include "fanhelper/threads.h"
#include "fanhelper/worker.h"
#include "platform/sim/entry.h"
#include "platform/sim/power.h"
#include "platform/sim/powersignal.h"

using namespace pendra;

namespace {

constexpr const char* kName = "pendra-fan-helper";

// The watchdog's tick, every second on the same phase from the first; ticks
// missed while the loop was busy merge into the next one ahead.
void everySecond(asio::steady_timer& timer, std::chrono::steady_clock::time_point due, fanhelper::Worker& worker) {
  timer.expires_at(due);
  timer.async_wait([&timer, due, &worker](const asio::error_code& error) {
    if (error) return;
    worker.tick();
    auto next = due + std::chrono::seconds(1);
    const auto now = std::chrono::steady_clock::now();
    if (next <= now) next += std::chrono::seconds(1) * ((now - next) / std::chrono::seconds(1) + 1);
    everySecond(timer, next, worker);
  });
}

// A socket file that a daemon which is gone left behind.
void removeStaleSocket(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  const char* description = std::getenv("PENDRA_MACHINE");
  const bool simulated = description != nullptr && description[0] != '\0';

  // Before any thread exists, so that every thread inherits the mask and
  // only the power source's waiting thread ever takes these signals.
  if (simulated) {
    fanhelper::blockSignals(platform::sim::SignalPowerEvents::signals());
  } else {
    // They carry no power notice here, and would end the daemon by default.
    for (int s : {SIGUSR1, SIGUSR2, platform::sim::powerOffSignal()})
      if (s != 0) ::signal(s, SIG_IGN);
  }
  // A peer that vanished must not end the daemon; writes say so as errors.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string socketPath = fanhelper::socketPath(std::getenv("PENDRA_FAN_SOCKET"));
  const std::uint32_t allowed = fanhelper::allowedUid(args);

  // One daemon per socket: a second one would hand back the first one's fans.
  const auto instance = fanhelper::takeInstanceLock(socketPath);
  if (!instance.lock) {
    std::fprintf(stderr, "%s: %s\n", kName, instance.error.c_str());
    return 1;
  }

  // A machine description stands in for the machine this runs on.
  platform::Platform machine;
  if (simulated) {
    const platform::sim::SimulatedFiles files{description, std::getenv("PENDRA_SMC_STATE"),
                                              std::getenv("PENDRA_SMC_TRACE")};
    auto loaded = platform::sim::loadSimulated(files, std::make_shared<platform::SystemClock>());
    if (!loaded.platform) {
      std::fprintf(stderr, "%s: %s\n", kName, loaded.error.c_str());
      return 2;
    }
    machine = std::move(*loaded.platform);
  } else {
    machine = platform::nativePlatform();
    machine.powerEvents = platform::nativePowerEvents();
  }
  const std::shared_ptr<platform::PowerEvents> power = machine.powerEvents;

  // The service manager's step after any stop: what a daemon that is gone
  // left behind is handed back (the instance lock above says it is gone).
  if (fanhelper::restoreOnly(args)) {
    fanhelper::Controller restorer(std::move(machine), std::make_shared<platform::MonotonicClock>(),
                                   fanhelper::threadPause());
    restorer.recoverAtStartup();
    restorer.shutdown();
    removeStaleSocket(socketPath);
    return 0;
  }

  // Lives as long as the process: threads still use it when it ends.
  auto* controller = new fanhelper::Controller(std::move(machine), std::make_shared<platform::MonotonicClock>(),
                                               fanhelper::threadPause());
  auto* io = new asio::io_context(1);
  auto* worker = new fanhelper::Worker(*controller, [io](std::function<void()> f) { asio::post(*io, std::move(f)); });
  // Power notices run on the worker like every other operation, ahead of
  // waiting requests. The lease's other ends still hold without them; the
  // one line says what is missing.
  if (!controller->registerSleep(power, [worker](const std::function<void()>& notice) { worker->call(notice); }))
    std::fprintf(stderr, "pendra-fan-helper: sleep and power-off are not watched: the system gives no power notices\n");
  // Fans left in manual mode by an instance that died have no lease any more.
  controller->recoverAtStartup();

  const auto listener = fanhelper::listenUnix(socketPath);
  if (!listener) ::_exit(1);
  if (!fanhelper::runDetached([worker] { worker->run(); })) ::_exit(1);

  fanhelper::Server server(*io, *listener, allowed, *worker);
  server.start();
  asio::steady_timer watchdog(*io);
  everySecond(watchdog, std::chrono::steady_clock::now() + std::chrono::seconds(1), *worker);

  // Every way of being told to stop ends alike: nothing waiting reaches the
  // fans, they go back to automatic, the socket file goes if it is ours.
  // The loop runs until the worker has finished, whatever is pending in it:
  // replies still come back from the worker after the last wait ended.
  auto working = asio::make_work_guard(*io);
  asio::signal_set stop(*io, SIGTERM, SIGINT, SIGHUP);
  stop.add(SIGQUIT);
  stop.add(SIGALRM);
  stop.async_wait([&](const asio::error_code& error, int) {
    if (error) return;
    server.stop();
    watchdog.cancel();
    worker->stop([&] {
      server.closeAll();
      fanhelper::removeSocketFile(*listener);
      io->stop();
    });
  });
  io->run();
  // The worker's thread and the power source's are still there: end without
  // running static destructors under them.
  ::_exit(0);
}
