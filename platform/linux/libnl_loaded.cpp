// The netlink libraries loaded on first use.

#include <dlfcn.h>

#include <optional>
#include <type_traits>

#include "platform/linux/libnl.h"

namespace pendra::platform::kernel {

// The static's initializer runs once, on the first call, and other threads calling meanwhile wait
// for it. A failure is kept as well: later calls return null without trying the libraries again.
const Libnl* libnl() {
  static const std::optional<Libnl> loaded = []() -> std::optional<Libnl> {
    // The libraries stay loaded for the process's life.
    void* core = ::dlopen("libnl-3.so.200", RTLD_NOW | RTLD_LOCAL);
    void* genl = ::dlopen("libnl-genl-3.so.200", RTLD_NOW | RTLD_LOCAL);
    if (core == nullptr || genl == nullptr) return std::nullopt;
    Libnl l;
    bool all = true;
    // Each name is sought in the generic library first, then in the core one. One missing function
    // is enough to give up the whole table, so a caller that gets a table can use every member.
    auto bind = [&](auto& fn, const char* name) {
      void* sym = ::dlsym(genl, name);
      if (sym == nullptr) sym = ::dlsym(core, name);
      all = all && sym != nullptr;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
    };
#define PENDRA_NL_BIND(fn) bind(l.fn, #fn);
    PENDRA_NL_FUNCTIONS(PENDRA_NL_BIND)
#undef PENDRA_NL_BIND
    if (!all) return std::nullopt;
    return l;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace pendra::platform::kernel
