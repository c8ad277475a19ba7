// Volume capacities: the resource values of a file location.

#include "platform/darwin/cf.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

// A key that toText could not turn into text counts like an entry missing from the dictionary, and
// so does a value that is not a signed number.
std::optional<std::int64_t> capacityOf(const Dict& d, const std::optional<std::string>& key) {
  const Value* v = key ? d.find(*key) : nullptr;
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->asSigned()) return *i;
  return std::nullopt;
}

class DarwinVolumes final : public Volumes {
 public:
  std::optional<VolumeCapacity> capacity(std::string_view path) override {
    if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
    // The length goes in bytes, so the view needs no terminator; the last argument marks the path
    // as a folder.
    Owned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), static_cast<CFIndex>(path.size()), true));
    if (!url) return std::nullopt;
    // The plain available figure: the one for "important" use counts
    // purgeable space that the system has not freed.
    const void* keys[] = {kCFURLVolumeAvailableCapacityKey, kCFURLVolumeTotalCapacityKey};
    Owned<CFArrayRef> wanted(CFArrayCreate(kCFAllocatorDefault, keys, 2, &kCFTypeArrayCallBacks));
    if (!wanted) return std::nullopt;
    // The Copy in the name means the caller releases the result, hence Owned. No error object is
    // asked for, so a failure is not explained.
    Owned<CFDictionaryRef> values(CFURLCopyResourcePropertiesForKeys(url.get(), wanted.get(), nullptr));
    const auto d = toDict(values.get());
    if (!d) return std::nullopt;
    // The two figures are looked up separately, so one may be absent while the other is still
    // told.
    return VolumeCapacity{capacityOf(*d, toText(kCFURLVolumeAvailableCapacityKey)),
                          capacityOf(*d, toText(kCFURLVolumeTotalCapacityKey))};
  }
};

}  // namespace

std::shared_ptr<Volumes> makeVolumes() { return std::make_shared<DarwinVolumes>(); }

}  // namespace pendra::platform::darwin
