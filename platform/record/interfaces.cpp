// The interface list with its byte counters, kept as they were read.

#include <mutex>

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

// Reads the interface list once and serves that copy to later callers and to the description.
// Entries are adjusted before they are stored, not when they are written: nameless ones are
// dropped, names become valid UTF-8 and narrow counters are made to agree with wide ones, so the
// caller already sees what write() puts down. list() has to run before write(), and both hold the
// same mutex.
class RecordingInterfaces final : public Interfaces {
 public:
  explicit RecordingInterfaces(std::shared_ptr<Interfaces> inner) : inner_(std::move(inner)) {}

  std::optional<std::vector<InterfaceEntry>> list() override {
    std::lock_guard lock(mutex_);
    if (!list_) {
      auto l = inner_->list();
      if (l) {
        std::vector<InterfaceEntry> kept;
        for (auto& e : *l) {
          if (e.name.empty()) continue;  // a description names every entry
          e.name = toValidUtf8(e.name);
          // Where the wide counters are given, the narrow ones are their low halves.
          if (e.link && e.link->rxBytes64) e.link->rxBytes = static_cast<std::uint32_t>(*e.link->rxBytes64);
          // The cast keeps the count modulo 2^32, so a wide count of 4294967301 gives a narrow one
          // of 5.
          if (e.link && e.link->txBytes64) e.link->txBytes = static_cast<std::uint32_t>(*e.link->txBytes64);
          kept.push_back(std::move(e));
        }
        l = std::move(kept);
      }
      list_.emplace(std::move(l));
    }
    return *list_;
  }

  bool write(ojson& out) {
    std::lock_guard lock(mutex_);
    // Never asked and asked without an answer both leave out null, which omits the section; an
    // empty list still writes an empty array.
    if (!list_ || !*list_) return true;
    ojson s = ojson::array();
    for (const InterfaceEntry& e : **list_) {
      ojson item = {{"name", e.name}};
      if (e.link) {
        ojson link = ojson::object();
        // One width is enough for each direction, since list() has made the narrow count follow
        // from the wide one.
        if (e.link->rxBytes64) link["rxBytes64"] = *e.link->rxBytes64;
        else link["rxBytes"] = e.link->rxBytes;
        if (e.link->txBytes64) link["txBytes64"] = *e.link->txBytes64;
        else link["txBytes"] = e.link->txBytes;
        item["link"] = std::move(link);
      }
      s.push_back(std::move(item));
    }
    out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Interfaces> inner_;
  std::optional<std::optional<std::vector<InterfaceEntry>>> list_;
};

}  // namespace

Section recordInterfaces(Platform& p, std::shared_ptr<Redactor>) {
  auto rec = std::make_shared<RecordingInterfaces>(p.interfaces);
  p.interfaces = rec;
  return {"interfaces", [rec](const DescribeOptions&, ojson& out, std::string&) { return rec->write(out); }};
}

}  // namespace pendra::platform::record
