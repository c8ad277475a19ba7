// The I/O Registry. Entries travel through the seam as their registry ids,
// never as held objects: each call looks its entry up, reads, and releases
// what it obtained, so nothing stays retained between calls whatever the
// caller does.

#include "platform/darwin/cf.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

class Object {
 public:
  explicit Object(io_object_t o) : o_(o) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() {
    if (o_ != 0) IOObjectRelease(o_);
  }
  io_object_t get() const { return o_; }

 private:
  io_object_t o_;
};

// The ids of every object an iterator yields; each object released.
std::vector<EntryId> drain(io_iterator_t iterator) {
  std::vector<EntryId> ids;
  while (io_object_t o = IOIteratorNext(iterator)) {
    Object entry(o);
    std::uint64_t id = 0;
    if (IORegistryEntryGetRegistryEntryID(entry.get(), &id) == KERN_SUCCESS) ids.push_back(id);
  }
  return ids;
}

io_object_t lookUp(EntryId id) {
  CFMutableDictionaryRef matching = IORegistryEntryIDMatching(id);
  if (matching == nullptr) return 0;
  return IOServiceGetMatchingService(kMainPort, matching);  // consumes the dictionary
}

class DarwinRegistry final : public Registry {
 public:
  std::optional<std::vector<EntryId>> matchingServices(std::string_view className) override {
    const std::string name(className);
    CFMutableDictionaryRef matching = IOServiceMatching(name.c_str());
    if (matching == nullptr) return std::nullopt;
    io_iterator_t iterator = 0;
    if (IOServiceGetMatchingServices(kMainPort, matching, &iterator) != KERN_SUCCESS) return std::nullopt;
    Object owned(iterator);
    return drain(iterator);
  }

  std::optional<Dict> properties(EntryId id) override {
    Object entry(lookUp(id));
    if (entry.get() == 0) return std::nullopt;
    Owned<CFMutableDictionaryRef> props;
    if (IORegistryEntryCreateCFProperties(entry.get(), props.out(), kCFAllocatorDefault, 0) != KERN_SUCCESS)
      return std::nullopt;
    return toDict(props.get());
  }

  std::optional<Value> property(EntryId id, std::string_view key) override {
    Object entry(lookUp(id));
    const auto k = cfString(key);
    if (entry.get() == 0 || !k) return std::nullopt;
    Owned<CFTypeRef> v(IORegistryEntryCreateCFProperty(entry.get(), k.get(), kCFAllocatorDefault, 0));
    return toValue(v.get());
  }

  std::optional<std::vector<EntryId>> children(EntryId id, std::string_view plane) override {
    Object entry(lookUp(id));
    if (entry.get() == 0 || plane.size() >= sizeof(io_name_t)) return std::nullopt;
    io_name_t p{};
    plane.copy(p, plane.size());
    io_iterator_t iterator = 0;
    if (IORegistryEntryGetChildIterator(entry.get(), p, &iterator) != KERN_SUCCESS) return std::nullopt;
    Object owned(iterator);
    return drain(iterator);
  }
};

}  // namespace

std::shared_ptr<Registry> makeRegistry() { return std::make_shared<DarwinRegistry>(); }

}  // namespace pendra::platform::darwin
