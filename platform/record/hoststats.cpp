// Processor ticks, virtual-memory counts, page size and load average. The
// ticks are kept as counters that stand still: one moment's reading.

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/record/sources.h"

namespace pendra::platform::record {
namespace {

// Puts a remembering layer over a machine's host statistics. The first call of each question goes
// to the inner source and later calls get the stored copy, with page size and load averages
// normalised before they are stored, so callers see the same values that write() turns into JSON.
// A question has to be asked before the section is written, or it has no part in it.
// recordHostStats swaps the layer into the platform and returns a section whose writer shares
// ownership of it.
constexpr std::size_t kMaxProcessors = 1024;
constexpr std::uint64_t kMaxPageSize = 1u << 30;

// An inner absence is stored like any other answer, so a question the machine could not answer is
// not put to it again.
template <typename T>
using Answer = std::optional<std::optional<T>>;  // outer: asked; inner: the answer

class RecordingHostStats final : public HostStats {
 public:
  explicit RecordingHostStats(std::shared_ptr<HostStats> inner) : inner_(std::move(inner)) {}

  std::optional<std::vector<CoreTicks>> processorTicks() override {
    std::lock_guard lock(mutex_);
    if (!ticks_) ticks_.emplace(inner_->processorTicks());
    return *ticks_;
  }
  std::optional<VmStatistics> vmStatistics() override {
    std::lock_guard lock(mutex_);
    if (!vm_) vm_.emplace(inner_->vmStatistics());
    return *vm_;
  }
  std::optional<std::uint64_t> kernelPageSize() override {
    std::lock_guard lock(mutex_);
    if (!page_) {
      auto v = inner_->kernelPageSize();
      if (v && *v == 0) v.reset();  // no size reads as none: no byte figure either way
      page_.emplace(v);
    }
    return *page_;
  }
  std::optional<std::array<double, 3>> loadAverage() override {
    std::lock_guard lock(mutex_);
    if (!load_) {
      auto v = inner_->loadAverage();
      if (v) {
        // The finite test comes first because a NaN would pass through the clamp and infinity
        // would become 1e6. So -0.5 and NaN both give 0, and 2e6 gives 1e6.
        for (double& d : *v) d = std::isfinite(d) ? std::clamp(d, 0.0, 1e6) : 0.0;
      }
      load_.emplace(v);
    }
    return *load_;
  }

  bool write(ojson& out, std::string& error) {
    std::lock_guard lock(mutex_);
    ojson s = ojson::object();
    if (ticks_ && *ticks_) {
      // Counts processors before alike ones are grouped, so 1025 identical processors are refused
      // although they would make a single item.
      if ((*ticks_)->size() > kMaxProcessors) {
        error = "hostStats: " + std::to_string((*ticks_)->size()) + " processors, more than a description holds (" +
                std::to_string(kMaxProcessors) + ")";
        return false;
      }
      ojson list = ojson::array();
      const auto& t = **ticks_;
      // Only neighbours are grouped, which keeps the processor order: readings A, A, B, A become A
      // with count 2, then B, then A.
      for (std::size_t i = 0; i < t.size();) {
        // Processors that read alike are one item with a count.
        std::size_t n = 1;
        const auto same = [](const CoreTicks& a, const CoreTicks& b) {
          return a.user == b.user && a.system == b.system && a.idle == b.idle && a.nice == b.nice;
        };
        while (i + n < t.size() && same(t[i], t[i + n])) ++n;
        ojson item = ojson::object();
        if (n > 1) item["count"] = n;
        item["user"] = 0;
        item["system"] = 0;
        item["idle"] = 0;
        item["start"] = {{"user", t[i].user}, {"system", t[i].system}, {"idle", t[i].idle}, {"nice", t[i].nice}};
        list.push_back(std::move(item));
        i += n;
      }
      s["processors"] = std::move(list);
    }
    if (vm_ && *vm_) {
      const VmStatistics& v = **vm_;
      s["vm"] = {{"active", v.active}, {"wired", v.wired}, {"compressor", v.compressor}, {"external", v.external}};
    }
    if (page_ && *page_) {
      if (**page_ > kMaxPageSize) {
        error = "hostStats: a page size of " + std::to_string(**page_) + " bytes, more than a description holds";
        return false;
      }
      s["pageSize"] = **page_;
    }
    if (load_ && *load_) s["loadAverage"] = {(**load_)[0], (**load_)[1], (**load_)[2]};
    // Tests whether a question was asked, not answered: one that got no answer still writes an
    // empty object, while none asked leaves out null and the section is dropped.
    if (ticks_ || vm_ || page_ || load_) out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<HostStats> inner_;
  Answer<std::vector<CoreTicks>> ticks_;
  Answer<VmStatistics> vm_;
  Answer<std::uint64_t> page_;
  Answer<std::array<double, 3>> load_;
};

}  // namespace

Section recordHostStats(Platform& p, std::shared_ptr<Redactor>) {
  auto rec = std::make_shared<RecordingHostStats>(p.hostStats);
  p.hostStats = rec;
  return {"hostStats", [rec](const DescribeOptions&, ojson& out, std::string& error) { return rec->write(out, error); }};
}

}  // namespace pendra::platform::record
