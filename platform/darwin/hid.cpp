// The HID event-system client. Its functions are not in the platform's
// public interface: each is looked up by name in every image the process
// has loaded, and a system without one answers "not available".

#include <dlfcn.h>


#include "platform/darwin/cf.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

// Their signatures, as the system's own sensor tools call them.
using ClientCreate = void* (*)(CFAllocatorRef);
using ClientSetMatching = int (*)(void* client, CFDictionaryRef matching);
using ClientCopyServices = CFArrayRef (*)(void* client);
using ServiceCopyEvent = void* (*)(void* service, std::int64_t type, std::int32_t options, std::int64_t timestamp);
using EventGetFloatValue = double (*)(void* event, std::int32_t field);
using ServiceCopyProperty = CFTypeRef (*)(void* service, CFStringRef key);

constexpr std::int64_t kTemperatureEvent = 15;
// A field number carries its event type in the upper 16 bits and the field's index in the lower
// ones: 15 << 16 is 983040, index 0 of the temperature event.
constexpr std::int32_t kTemperatureLevel = kTemperatureEvent << 16;

// Null when no loaded image has the name, so each caller tests the pointer before calling through
// it. Nothing is cached; every call looks the name up again.
void* find(const char* name) { return dlsym(RTLD_DEFAULT, name); }

// A CF dictionary of text keys and integer values.
Owned<CFMutableDictionaryRef> matchingDictionary(const Dict& d) {
  Owned<CFMutableDictionaryRef> out(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks));
  if (!out) return out;
  for (const auto& [key, value] : d.entries) {
    const std::int64_t* i = value.asSigned();
    // Entries that do not hold a signed integer are left out of the match, not reported.
    if (i == nullptr) continue;
    const auto k = cfString(key);
    Owned<CFNumberRef> n(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, i));
    // The key and number are released at the end of each pass; the dictionary keeps references of
    // its own. An entry whose key could not become a CFString is dropped.
    if (k && n) CFDictionarySetValue(out.get(), k.get(), n.get());
  }
  return out;
}

class DarwinHID final : public HIDEvents {
 public:
  bool hasFunction(std::string_view name) override { return find(std::string(name).c_str()) != nullptr; }

  std::optional<HIDClient> createClient() override {
    const auto create = reinterpret_cast<ClientCreate>(find("IOHIDEventSystemClientCreate"));
    if (create == nullptr) return std::nullopt;
    void* client = create(kCFAllocatorDefault);
    if (client == nullptr) return std::nullopt;
    // The reference from create passes to the caller as an integer handle, to be given back
    // through releaseClient.
    return reinterpret_cast<HIDClient>(client);
  }

  void setMatching(HIDClient client, const Dict& matching) override {
    const auto set = reinterpret_cast<ClientSetMatching>(find("IOHIDEventSystemClientSetMatching"));
    const auto m = matchingDictionary(matching);
    if (set != nullptr && m) set(reinterpret_cast<void*>(client), m.get());
  }

  std::optional<std::vector<std::optional<HIDService>>> copyServices(HIDClient client) override {
    const auto copy = reinterpret_cast<ClientCopyServices>(find("IOHIDEventSystemClientCopyServices"));
    const auto copyEvent = reinterpret_cast<ServiceCopyEvent>(find("IOHIDServiceClientCopyEvent"));
    const auto floatValue = reinterpret_cast<EventGetFloatValue>(find("IOHIDEventGetFloatValue"));
    const auto copyProperty = reinterpret_cast<ServiceCopyProperty>(find("IOHIDServiceClientCopyProperty"));
    // All four functions are required before anything is copied, so a system lacking one answers
    // "absent" instead of a list with silent gaps.
    if (copy == nullptr || copyEvent == nullptr || floatValue == nullptr || copyProperty == nullptr)
      return std::nullopt;
    Owned<CFArrayRef> services(copy(reinterpret_cast<void*>(client)));
    if (asArray(services.get()) == nullptr) return std::nullopt;
    const auto product = cfString("Product");
    std::vector<std::optional<HIDService>> out;
    const CFIndex count = CFArrayGetCount(services.get());
    for (CFIndex i = 0; i < count; ++i) {
      void* service = const_cast<void*>(CFArrayGetValueAtIndex(services.get(), i));
      if (service == nullptr) {
        // An empty slot keeps the result as long as the system's array, with each service at its
        // original index.
        out.emplace_back();
        continue;
      }
      HIDService s;
      if (product) {
        Owned<CFTypeRef> name(copyProperty(service, product.get()));
        // toValue copies the name, so the property can be released at the end of this block. A
        // missing property leaves the product absent.
        s.product = toValue(name.get());
      }
      // The event is a new reference for each service and is released after its one reading. A
      // service that returns no event keeps the temperature HIDService starts with.
      if (Owned<CFTypeRef> event(copyEvent(service, kTemperatureEvent, 0, 0)); event)
        s.temperature = floatValue(const_cast<void*>(event.get()), kTemperatureLevel);
      out.emplace_back(std::move(s));
    }
    return out;
  }

  void releaseClient(HIDClient client) override {
    if (client != 0) CFRelease(reinterpret_cast<CFTypeRef>(client));
  }
};

}  // namespace

std::shared_ptr<HIDEvents> makeHID() { return std::make_shared<DarwinHID>(); }

}  // namespace pendra::platform::darwin
