#include "fanhelper/daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio.hpp>

#include "fanhelper/controller.h"
#include "fanhelper/server.h"
#include "fanhelper/system.h"
#include "fanhelper/threads.h"
#include "fanhelper/worker.h"
#include "platform/sim/entry.h"
#include "platform/sim/power.h"
#include "platform/sim/powersignal.h"

namespace pendra::fanhelper {

namespace asio = boost::asio;

namespace {

constexpr const char* kName = "pendra-fan-helper";
// Where the daemon keeps what it needs to hand the fans back, where the
// machine's own backend names no place of its own.
constexpr const char* kRunFolder = "/var/run/pendra-fan";
// The worker counts as making progress while its last watchdog pass ended
// this recently (it is asked for one every second).
constexpr auto kProgressWithin = std::chrono::seconds(3);

// A socket file that a daemon which is gone left behind.
void removeStaleSocket(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
}

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// What lives while the daemon serves. Threads still use it when the process
// ends, so it is never destroyed once serving.
struct Daemon::Parts {
  explicit Parts(Controller& c)
      : controller(c), worker(c, [this](std::function<void()> f) { asio::post(io, std::move(f)); }) {}

  // The watchdog's tick, every second on the same phase from the first;
  // ticks missed while the loop was busy merge into the next one ahead.
  void everySecond(std::chrono::steady_clock::time_point due) {
    watchdog.expires_at(due);
    watchdog.async_wait([this, due](const boost::system::error_code& error) {
      if (error) return;
      worker.tick();
      // Alive only while the worker is too: a daemon whose worker is wedged
      // (or that is stopped as a whole) is killed by the service manager,
      // which then hands the fans back with --restore.
      if (std::chrono::steady_clock::now() - worker.lastProgress() < kProgressWithin) notify("WATCHDOG=1");
      auto next = due + std::chrono::seconds(1);
      const auto now = std::chrono::steady_clock::now();
      if (next <= now) next += std::chrono::seconds(1) * ((now - next) / std::chrono::seconds(1) + 1);
      everySecond(next);
    });
  }

  void notify(std::string_view state) const {
    if (!notifySocket.empty()) notifyServiceManager(notifySocket, state);
  }

  Controller& controller;
  std::string notifySocket;
  asio::io_context io{1};
  Worker worker;
  std::optional<Listener> listener;
  std::optional<Server> server;
  asio::steady_timer watchdog{io};
  asio::signal_set stop{io};
};

Daemon::Daemon(Options options) : options_(std::move(options)) {}

Daemon::~Daemon() = default;

int Daemon::run() {
  const bool simulated = !options_.machine.empty();
  // Before any thread exists, so that every thread inherits the mask and
  // only the power source's waiting thread ever takes these signals.
  if (simulated) {
    blockSignals(platform::sim::SignalPowerEvents::signals());
  } else {
    // They carry no power notice here, and would end the daemon by default.
    for (int s : {SIGUSR1, SIGUSR2, platform::sim::powerOffSignal()})
      if (s != 0) ::signal(s, SIG_IGN);
  }
  // A peer that vanished must not end the daemon; writes say so as errors.
  ::signal(SIGPIPE, SIG_IGN);

  const std::string& socketPath = options_.socketPath;
  // One daemon per socket: a second one would hand back the first one's fans.
  const auto instance = takeInstanceLock(socketPath);
  if (!instance.lock) {
    std::fprintf(stderr, "%s: %s\n", kName, instance.error.c_str());
    return 1;
  }

  // One daemon per set of fans, whatever its socket: a second one would
  // hand back the first one's fans and lose their originals. Taken before
  // anything of the fans is read: on the simulated machine beside its state
  // file (none without one: its SMC is this process's own), natively where
  // the backend keeps what it hands the fans back from.
  const auto takeFans = [&](const std::string& lock) {
    auto taken = takeFansLock(lock, socketPath);
    if (!taken.lock) std::fprintf(stderr, "%s: %s\n", kName, taken.error.c_str());
    return taken.lock.has_value();
  };
  platform::Platform machine;
  if (simulated) {
    if (!takeFans(options_.smcState.empty() ? std::string() : options_.smcState + ".daemon")) return 1;
    // A machine description stands in for the machine this runs on.
    const platform::sim::SimulatedFiles files{options_.machine.c_str(), orNull(options_.smcState),
                                              orNull(options_.smcTrace)};
    auto loaded = platform::sim::loadSimulated(files, std::make_shared<platform::SystemClock>());
    if (!loaded.platform) {
      std::fprintf(stderr, "%s: %s\n", kName, loaded.error.c_str());
      return 2;
    }
    machine = std::move(*loaded.platform);
  } else {
    machine = platform::nativePlatform();
    std::string lock = machine.smc ? machine.smc->ownerLock() : std::string();
    if (lock.empty()) lock = std::string(kRunFolder) + "/daemon.lock";
    if (!takeFans(lock)) return 1;
    machine.powerEvents = platform::nativePowerEvents();
  }
  const std::shared_ptr<platform::PowerEvents> power = machine.powerEvents;

  // The service manager's step after any stop: what a daemon that is gone
  // left behind is handed back (the instance lock above says it is gone).
  if (options_.restoreOnly) {
    Controller restorer(std::move(machine), std::make_shared<platform::MonotonicClock>(), threadPause());
    restorer.recoverAtStartup();
    restorer.shutdown();
    removeStaleSocket(socketPath);
    return 0;
  }

  auto* controller = new Controller(std::move(machine), std::make_shared<platform::MonotonicClock>(), threadPause());
  parts_ = std::make_unique<Parts>(*controller);
  Parts& p = *parts_;
  // Power notices run on the worker like every other operation, ahead of
  // waiting requests. The lease's other ends still hold without them; the
  // one line says what is missing.
  if (!controller->registerSleep(power, [&p](const std::function<void()>& notice) { p.worker.call(notice); }))
    std::fprintf(stderr, "%s: sleep and power-off are not watched: the system gives no power notices\n", kName);
  // Fans left in manual mode by an instance that died have no lease any more.
  controller->recoverAtStartup();

  auto listening = listenUnix(socketPath);
  if (!listening.listener) {
    std::fprintf(stderr, "%s: %s\n", kName, listening.error.c_str());
    ::_exit(1);
  }
  p.listener = std::move(listening.listener);
  if (!runDetached("fan-worker", [&p] { p.worker.run(); })) ::_exit(1);

  p.server.emplace(p.io, *p.listener, options_.allowed, p.worker);
  p.server->start();
  p.notifySocket = options_.notifySocket;
  p.notify("READY=1");
  p.everySecond(std::chrono::steady_clock::now() + std::chrono::seconds(1));

  // Every way of being told to stop ends alike: nothing waiting reaches the
  // fans, they go back to automatic, the socket file goes if it is ours.
  // The loop runs until the worker has finished, whatever is pending in it:
  // replies still come back from the worker after the last wait ended.
  auto working = asio::make_work_guard(p.io);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGALRM}) p.stop.add(s);
  p.stop.async_wait([&p](const boost::system::error_code& error, int) {
    if (error) return;
    p.server->stop();
    p.watchdog.cancel();
    p.worker.stop([&p] {
      p.server->closeAll();
      removeSocketFile(*p.listener);
      p.io.stop();
    });
  });
  p.io.run();
  // The worker's thread and the power source's are still there: end without
  // running static destructors under them.
  ::_exit(0);
}

}  // namespace pendra::fanhelper
