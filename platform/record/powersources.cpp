// The power sources in the order listed, each with its description.

#include <map>
#include <mutex>

#include "platform/record/sources.h"

namespace pendra::platform::record {
namespace {

bool internalBattery(const Dict& d) {
  const Value* type = d.find(powersource::kType);
  return type != nullptr && type->asText() != nullptr && *type->asText() == powersource::kInternalBattery;
}

class RecordingPowerSources final : public PowerSources {
 public:
  RecordingPowerSources(std::shared_ptr<PowerSources> inner, std::shared_ptr<Redactor> r)
      : inner_(std::move(inner)), redactor_(std::move(r)) {}

  std::optional<std::vector<PowerSourceId>> sources() override {
    std::lock_guard lock(mutex_);
    if (!list_) list_.emplace(inner_->sources());
    return *list_;
  }
  std::optional<Dict> description(PowerSourceId source) override {
    std::lock_guard lock(mutex_);
    if (const auto it = descriptions_.find(source); it != descriptions_.end()) return it->second;
    std::optional<Dict> d = inner_->description(source);
    if (d) {
      auto v = redactor_->value(Value(std::move(*d)));
      d = v && v->isDict() ? *v->asDict() : Dict{};
    }
    descriptions_.emplace(source, d);
    return d;
  }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    if (!list_ || !*list_) return true;
    ojson s = ojson::array();
    for (const PowerSourceId id : **list_) {
      ojson item = ojson::object();
      // A description never asked for is one the caller did without.
      if (const auto it = descriptions_.find(id); it != descriptions_.end() && it->second) {
        item["description"] = valueJson(Value(*it->second));
        // The machine's answer already holds what its battery controller
        // adds; completed again from the controller's recorded properties
        // (only those asked, or none where the system keeps the figures
        // elsewhere) it would lose them.
        if (internalBattery(*it->second)) item["asWritten"] = true;
      }
      s.push_back(std::move(item));
    }
    out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<PowerSources> inner_;
  std::shared_ptr<Redactor> redactor_;
  std::optional<std::optional<std::vector<PowerSourceId>>> list_;
  std::map<PowerSourceId, std::optional<Dict>> descriptions_;
};

}  // namespace

Section recordPowerSources(Platform& p, std::shared_ptr<Redactor> r) {
  auto rec = std::make_shared<RecordingPowerSources>(p.powerSources, std::move(r));
  p.powerSources = rec;
  return {"powerSources", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
