// The network configuration store (SystemConfiguration's dynamic store).

#include "platform/darwin/cf.h"
#include "platform/darwin/sources.h"

namespace pendra::platform::darwin {
namespace {

class DarwinNetworkStore final : public NetworkStore {
 public:
  // One session per sample: opening again ends the previous session.
  bool open(std::string_view clientName) override {
    store_.reset();
    const auto name = cfString(clientName);
    if (!name) return false;
    *store_.out() = SCDynamicStoreCreate(kCFAllocatorDefault, name.get(), nullptr, nullptr);
    return static_cast<bool>(store_);
  }

  std::optional<Value> copyValue(std::string_view key) override {
    const auto k = cfString(key);
    if (!store_ || !k) return std::nullopt;
    Owned<CFPropertyListRef> v(SCDynamicStoreCopyValue(store_.get(), k.get()));
    return toValue(v.get());
  }

 private:
  Owned<SCDynamicStoreRef> store_;
};

}  // namespace

std::shared_ptr<NetworkStore> makeNetworkStore() { return std::make_shared<DarwinNetworkStore>(); }

}  // namespace pendra::platform::darwin
