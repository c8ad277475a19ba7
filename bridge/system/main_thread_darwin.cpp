// macOS: the threads library knows the main thread by itself.
#include "bridge/system/main_thread.h"

#include <pthread.h>

namespace pendra::bridge::system {

bool onMainThread() { return pthread_main_np() != 0; }

}  // namespace pendra::bridge::system
