// The process-information service of Foundation: the time the system has
// been awake since it started, and its thermal state.

#include "platform/darwin/objc.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

id processInfo() {
  const id cls = objc::classNamed("NSProcessInfo");
  return cls == nullptr ? nullptr : objc::send<id>(cls, "processInfo");
}

class DarwinProcessInfo final : public ProcessInfo {
 public:
  std::optional<double> systemUptime() override {
    objc::AutoreleasePool pool;
    const id info = processInfo();
    if (info == nullptr) return std::nullopt;
    return objc::send<double>(info, "systemUptime");
  }

  int thermalState() override {
    objc::AutoreleasePool pool;
    const id info = processInfo();
    if (info == nullptr) return 0;
    return static_cast<int>(objc::send<objc::Integer>(info, "thermalState"));
  }
};

}  // namespace

std::shared_ptr<ProcessInfo> makeProcessInfo() { return std::make_shared<DarwinProcessInfo>(); }

}  // namespace pendra::platform::darwin
