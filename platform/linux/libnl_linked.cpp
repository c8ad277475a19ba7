// The netlink libraries linked into the program.

#include "platform/linux/libnl.h"

namespace pendra::platform::kernel {

const Libnl* libnl() {
  static const Libnl linked = [] {
    Libnl l;
#define PENDRA_NL_TAKE(fn) l.fn = &::fn;
    PENDRA_NL_FUNCTIONS(PENDRA_NL_TAKE)
#undef PENDRA_NL_TAKE
    return l;
  }();
  return &linked;
}

}  // namespace pendra::platform::kernel
