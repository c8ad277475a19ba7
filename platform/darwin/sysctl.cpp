// Named system values by sysctlbyname: the size first, then the bytes.

#include <sys/sysctl.h>

#include <cerrno>
#include <string>

#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

class DarwinSysctl final : public Sysctl {
 public:
  std::optional<Bytes> read(std::string_view name) override {
    const std::string n(name);
    // A value may grow between the two calls (a list of processes, say):
    // ask again with the new size a few times before giving up.
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::size_t size = 0;
      if (sysctlbyname(n.c_str(), nullptr, &size, nullptr, 0) != 0) return std::nullopt;
      Bytes out(size);
      if (size == 0) return out;
      std::size_t got = size;
      if (sysctlbyname(n.c_str(), out.data(), &got, nullptr, 0) == 0) {
        out.resize(got);
        return out;
      }
      if (errno != ENOMEM) return std::nullopt;
    }
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Sysctl> makeSysctl() { return std::make_shared<DarwinSysctl>(); }

}  // namespace pendra::platform::darwin
