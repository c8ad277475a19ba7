// pendra-fan-helper: the privileged fan-control daemon. Serves line-delimited
// JSON requests on a Unix-domain socket and hands the fans back to automatic
// control however it is told to stop. With --restore it only hands back what
// a daemon that is gone left behind, and exits.

#include <cstdlib>
#include <string>
#include <vector>

#include "fanhelper/daemon.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  pendra::fanhelper::Daemon daemon(pendra::fanhelper::readOptions(args, std::getenv));
  return daemon.run();
}
