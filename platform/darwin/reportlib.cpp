// The energy-report library, opened by its path. Since macOS 11 it is not a
// file on disk but part of the system's shared library cache: it is opened,
// never looked for with stat. Its functions are private and found by name.

#include <dlfcn.h>


#include "platform/darwin/cf.h"
#include "platform/darwin/energyunits.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

// Their signatures as the system's own tools call them; a sample, a channel
// and a channel dictionary are all dictionaries, a subscription a CF object.
using CopyChannelsInGroup = CFMutableDictionaryRef (*)(CFStringRef group, CFStringRef subgroup, std::uint64_t,
                                                       std::uint64_t, std::uint64_t);
using CreateSubscription = CFTypeRef (*)(void*, CFMutableDictionaryRef channels, CFMutableDictionaryRef* subscribed,
                                         std::uint64_t, CFTypeRef);
using CreateSamples = CFDictionaryRef (*)(CFTypeRef subscription, CFMutableDictionaryRef subscribed, CFTypeRef);
using CreateSamplesDelta = CFDictionaryRef (*)(CFDictionaryRef earlier, CFDictionaryRef later, CFTypeRef);
using ChannelBlock = int (^)(CFDictionaryRef channel);
using Iterate = int (*)(CFDictionaryRef sample, ChannelBlock perChannel);
using ChannelText = CFStringRef (*)(CFDictionaryRef channel);
using SimpleGetIntegerValue = std::int64_t (*)(CFDictionaryRef channel, std::int32_t* index);

// Handles cross the interface as plain numbers holding the object's address, with 0 for null.
// These casts neither retain nor release, so ownership stays exactly as the underlying call left
// it.
CFTypeRef ref(ReportRef r) { return reinterpret_cast<CFTypeRef>(r); }
CFDictionaryRef dict(ReportRef r) { return static_cast<CFDictionaryRef>(ref(r)); }
CFMutableDictionaryRef mutableDict(ReportRef r) {
  return static_cast<CFMutableDictionaryRef>(const_cast<void*>(ref(r)));
}
ReportRef handle(CFTypeRef r) { return reinterpret_cast<ReportRef>(r); }

// Wraps the opened image. The constructor looks up each function once, and the methods turn
// handles back into CF objects around the calls. A sample or delta comes back as a handle that the
// caller gives to release() when done.
class DarwinReportLibrary final : public ReportLibrary {
 public:
  // A name that is not found leaves its pointer null and does not fail construction. The method
  // that needs it then answers 0, a null pointer or nothing, so each one tests its pointer first.
  explicit DarwinReportLibrary(void* image) : image_(image) {
    copyChannels_ = reinterpret_cast<CopyChannelsInGroup>(dlsym(image, reportfn::kCopyChannelsInGroup));
    createSub_ = reinterpret_cast<CreateSubscription>(dlsym(image, reportfn::kCreateSubscription));
    createSamples_ = reinterpret_cast<CreateSamples>(dlsym(image, reportfn::kCreateSamples));
    createDelta_ = reinterpret_cast<CreateSamplesDelta>(dlsym(image, reportfn::kCreateSamplesDelta));
    iterate_ = reinterpret_cast<Iterate>(dlsym(image, reportfn::kIterate));
    getName_ = reinterpret_cast<ChannelText>(dlsym(image, reportfn::kChannelGetChannelName));
    getUnit_ = reinterpret_cast<ChannelText>(dlsym(image, reportfn::kChannelGetUnitLabel));
    getInt_ = reinterpret_cast<SimpleGetIntegerValue>(dlsym(image, reportfn::kSimpleGetIntegerValue));
  }

  // Asks the image itself, so it can also answer for names that the constructor does not look up.
  bool hasFunction(std::string_view name) override { return dlsym(image_, std::string(name).c_str()) != nullptr; }

  ReportRef copyChannelsInGroup(std::string_view group) override {
    const auto g = cfString(group);
    if (copyChannels_ == nullptr || !g) return 0;
    return handle(copyChannels_(g.get(), nullptr, 0, 0, 0));
  }

  ReportRef createSubscription(ReportRef channels, ReportRef& subscribed) override {
    // Cleared first, so the caller never sees a stale handle when the call is not made.
    subscribed = 0;
    if (createSub_ == nullptr || channels == 0) return 0;
    CFMutableDictionaryRef out = nullptr;
    const CFTypeRef sub = createSub_(nullptr, mutableDict(channels), &out, 0, nullptr);
    subscribed = handle(out);
    return handle(sub);
  }

  ReportRef createSamples(ReportRef subscription, ReportRef subscribed) override {
    if (createSamples_ == nullptr || subscription == 0) return 0;
    return handle(createSamples_(ref(subscription), mutableDict(subscribed), nullptr));
  }

  ReportRef createSamplesDelta(ReportRef earlier, ReportRef later) override {
    if (createDelta_ == nullptr || earlier == 0 || later == 0) return 0;
    return handle(createDelta_(dict(earlier), dict(later), nullptr));
  }

  void iterate(ReportRef sample, const std::function<int(ReportRef channel)>& perChannel) override {
    if (iterate_ == nullptr || sample == 0) return;
    // The block captures this pointer and not a copy of the function, so it is valid only while
    // perChannel lives, that is, during this call. The callback's result goes back to the library
    // unchanged.
    const std::function<int(ReportRef)>* each = &perChannel;
    iterate_(dict(sample), ^int(CFDictionaryRef channel) { return (*each)(handle(channel)); });
  }

  const char* channelName(ReportRef channel) override {
    const auto text = getName_ == nullptr ? std::nullopt : toText(getName_(dict(channel)));
    if (!text) return nullptr;
    // The text is copied into a member so that the returned pointer outlives the temporary string.
    // It holds only until the next channelName() call that finds a name, so a caller that keeps
    // the name must copy it.
    name_ = *text;
    return name_.c_str();
  }

  const char* unitLabel(ReportRef channel) override {
    const auto raw = rawUnit(channel);
    if (!raw) return nullptr;
    // Only the unit is wanted here, so the amount passed is 0. The pointer follows the same rule
    // as channelName(), but in its own buffer, so one name and one unit can be held together.
    unit_ = knownEnergyUnit(*raw, 0).unit;
    return unit_.c_str();
  }

  std::int64_t integerValue(ReportRef channel) override {
    if (getInt_ == nullptr) return 0;
    const std::int64_t raw = getInt_(dict(channel), nullptr);
    const auto unit = rawUnit(channel);
    // The value passes through the same conversion as the label in unitLabel(), so the two must be
    // changed together to keep agreeing. A channel without a label gives its raw number.
    return unit ? knownEnergyUnit(*unit, raw).value : raw;
  }

  void release(ReportRef object) override {
    // CFRelease crashes on null, so a 0 handle from a failed call is ignored here.
    if (object != 0) CFRelease(ref(object));
  }

 private:
  std::optional<std::string> rawUnit(ReportRef channel) {
    return getUnit_ == nullptr ? std::nullopt : toText(getUnit_(dict(channel)));
  }

  // The image is not closed by this class, so the function pointers below stay usable.
  void* image_;
  CopyChannelsInGroup copyChannels_ = nullptr;
  CreateSubscription createSub_ = nullptr;
  CreateSamples createSamples_ = nullptr;
  CreateSamplesDelta createDelta_ = nullptr;
  Iterate iterate_ = nullptr;
  ChannelText getName_ = nullptr;
  ChannelText getUnit_ = nullptr;
  SimpleGetIntegerValue getInt_ = nullptr;
  std::string name_, unit_;
};

class DarwinReportLibraries final : public ReportLibraries {
 public:
  OpenedReportLibrary open(std::string_view path) override {
    // A string view need not end in a null byte, which dlopen requires.
    const std::string p(path);
    void* image = dlopen(p.c_str(), RTLD_LAZY);
    if (image == nullptr) {
      // Reading dlerror also clears it, so it is called once and its result kept. Failure is told
      // by a null library with a message; success carries an empty message.
      const char* why = dlerror();
      return {nullptr, why != nullptr ? why : p + ": cannot be opened"};
    }
    return {std::make_shared<DarwinReportLibrary>(image), {}};
  }
};

}  // namespace

std::shared_ptr<ReportLibraries> makeReportLibraries() { return std::make_shared<DarwinReportLibraries>(); }

}  // namespace pendra::platform::darwin
