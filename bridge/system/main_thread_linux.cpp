// Linux: the main thread is the one whose thread id is the process id.
#include "bridge/system/main_thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace pendra::bridge::system {

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace pendra::bridge::system
