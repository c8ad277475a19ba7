// Power sources (IOKit's power-source snapshot), the internal battery's
// figures completed from its controller's registry entry.

#include "platform/darwin/battery.h"
#include "platform/darwin/cf.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

// Null, no match and a failed read all come back as absent. The matching dictionary is not
// released here because IOServiceGetMatchingService consumes it.
std::optional<Dict> controllerProperties() {
  CFMutableDictionaryRef matching = IOServiceMatching(registry::kSmartBattery);
  if (matching == nullptr) return std::nullopt;
  const io_service_t entry = IOServiceGetMatchingService(kMainPort, matching);
  if (entry == 0) return std::nullopt;
  Owned<CFMutableDictionaryRef> props;
  const kern_return_t read = IORegistryEntryCreateCFProperties(entry, props.out(), kCFAllocatorDefault, 0);
  // Released before the result is tested, so the failure path does not leak the entry.
  IOObjectRelease(entry);
  if (read != KERN_SUCCESS) return std::nullopt;
  return toDict(props.get());
}

// The snapshot lives from sources() to the next sources(): the handles in
// its list are valid only together with it.
class DarwinPowerSources final : public PowerSources {
 public:
  std::optional<std::vector<PowerSourceId>> sources() override {
    // The list goes first because its handles depend on the snapshot.
    list_.reset();
    info_.reset();
    *info_.out() = IOPSCopyPowerSourcesInfo();
    if (!info_) return std::nullopt;
    *list_.out() = IOPSCopyPowerSourcesList(info_.get());
    if (asArray(list_.get()) == nullptr) return std::nullopt;
    std::vector<PowerSourceId> ids;
    const CFIndex count = CFArrayGetCount(list_.get());
    // Ids are list positions plus one, which keeps 0 free as an invalid id: two sources give 1 and
    // 2, and description(2) reads index 1.
    for (CFIndex i = 0; i < count; ++i) ids.push_back(static_cast<PowerSourceId>(i) + 1);
    return ids;
  }

  std::optional<Dict> description(PowerSourceId source) override {
    // Rejects a call before a successful sources(), id 0, and an id beyond the current list.
    if (!info_ || asArray(list_.get()) == nullptr || source == 0 ||
        source > static_cast<PowerSourceId>(CFArrayGetCount(list_.get())))
      return std::nullopt;
    const CFTypeRef handle = CFArrayGetValueAtIndex(list_.get(), static_cast<CFIndex>(source - 1));
    // Not ours to release.
    const auto d = toDict(IOPSGetPowerSourceDescription(info_.get(), handle));
    if (!d) return std::nullopt;
    const Value* type = d->find(powersource::kType);
    // Other sources return as they are, without the registry read.
    if (type == nullptr || type->asText() == nullptr || *type->asText() != powersource::kInternalBattery) return d;
    return batteryDescription(*d, controllerProperties());
  }

 private:
  // Declared before list_ so that it is destroyed after it, the same order sources() keeps.
  Owned<CFTypeRef> info_;
  Owned<CFArrayRef> list_;
};

}  // namespace

std::shared_ptr<PowerSources> makePowerSources() { return std::make_shared<DarwinPowerSources>(); }

}  // namespace pendra::platform::darwin
