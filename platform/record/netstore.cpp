// The network configuration store: whether it opened, and each key asked
// for with its value.

#include <map>
#include <mutex>

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

// Remembers whether the network store opened and what each key gave, passing a question to the
// inner store only the first time. Values are redacted before they are stored, so the caller and
// the description get the same placeholders. write() gives a section only after a successful open.
class RecordingNetworkStore final : public NetworkStore {
 public:
  RecordingNetworkStore(std::shared_ptr<NetworkStore> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  bool open(std::string_view clientName) override {
    std::lock_guard lock(mutex_);
    // The simulated store opens for any name but the empty one.
    if (clientName.empty()) return false;
    // The first non-empty name settles the result, failure included, for later names; an empty
    // name is turned away earlier and records nothing.
    if (!opened_) opened_ = inner_->open(clientName);
    return *opened_;
  }
  std::optional<Value> copyValue(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (const auto it = values_.find(key); it != values_.end()) return it->second;
    auto v = inner_->copyValue(key);
    // Redaction can itself return nothing, as for a non-finite number; the key then counts as
    // having no value for the caller too.
    if (v) v = redactor_->value(*v);
    values_.emplace(std::string(key), v);
    return v;
  }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    if (!opened_ || !*opened_) return true;
    ojson s = ojson::object();
    for (const auto& [key, v] : values_) {
      // Keys without a value are remembered for the caller but not written.
      if (v) s[toValidUtf8(key)] = valueJson(*v);
    }
    out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<NetworkStore> inner_;
  std::shared_ptr<Redactor> redactor_;
  std::optional<bool> opened_;
  std::map<std::string, std::optional<Value>, std::less<>> values_;
};

}  // namespace

Section recordNetworkStore(Platform& p, std::shared_ptr<Redactor> r) {
  auto rec = std::make_shared<RecordingNetworkStore>(p.networkStore, std::move(r));
  p.networkStore = rec;
  return {"networkStore", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
