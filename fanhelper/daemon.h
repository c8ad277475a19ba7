#pragma once
// The daemon as one object: the machine it drives, the controller, the
// serial worker, the I/O loop with its socket server, the watchdog's timer
// and the signals that stop it. Built from what it was told at start
// (fanhelper/args.h); `run` serves until a stop signal.

#include <memory>
#include <string>

#include "fanhelper/args.h"

namespace pendra::fanhelper {

class Daemon {
 public:
  explicit Daemon(Options options);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // The exit status: 1 when it cannot serve (another daemon, the socket),
  // 2 when the simulated machine cannot be loaded, 0 after "--restore".
  // Once serving it never returns: a stop signal hands the fans back and
  // ends the process with status 0.
  int run();

  struct Parts;

 private:
  Options options_;
  std::unique_ptr<Parts> parts_;
};

}  // namespace pendra::fanhelper
