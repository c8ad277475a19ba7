// Volume capacities, by the path each was asked for.

#include <map>
#include <mutex>

#include "platform/record/sources.h"
#include "platform/text.h"

namespace pendra::platform::record {
namespace {

// Wraps the real volume source and keeps what capacity() returned for each path; write() later
// turns those kept answers into the section without asking the source again.
class RecordingVolumes final : public Volumes {
 public:
  explicit RecordingVolumes(std::shared_ptr<Volumes> inner) : inner_(std::move(inner)) {}

  std::optional<VolumeCapacity> capacity(std::string_view path) override {
    std::lock_guard lock(mutex_);
    // The first answer for a path stands, an absent one included, so the caller and the
    // description see the same figures even if the disk fills meanwhile.
    if (const auto it = answers_.find(path); it != answers_.end()) return it->second;
    auto c = inner_->capacity(path);
    answers_.emplace(std::string(path), c);
    return c;
  }

  bool write(ojson& out, std::string& error) {
    std::lock_guard lock(mutex_);
    ojson s = ojson::object();
    bool any = false;
    for (const auto& [path, c] : answers_) {
      if (!c) continue;
      // The simulated volumes answer by mount point; a path asked for
      // stands for its own volume.
      const bool mountPoint = path == "/" || (path.starts_with("/") && !path.ends_with("/"));
      // "/" and "/Volumes/Data" pass, while "/Volumes/Data/", "Data" and an empty path fail. One
      // failure ends the whole section, with `out` still untouched.
      if (!mountPoint || !isValidUtf8(path)) {
        error = "volumes: the path " + path + " cannot name a volume in a description";
        return false;
      }
      ojson v = ojson::object();
      if (c->available) v["available"] = *c->available;
      if (c->total) v["total"] = *c->total;
      // A capacity with neither figure still counts, as an empty object.
      s[path] = std::move(v);
      any = true;
    }
    if (any) out = std::move(s);
    return true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Volumes> inner_;
  std::map<std::string, std::optional<VolumeCapacity>, std::less<>> answers_;
};

}  // namespace

Section recordVolumes(Platform& p, std::shared_ptr<Redactor>) {
  auto rec = std::make_shared<RecordingVolumes>(p.volumes);
  p.volumes = rec;
  return {"volumes", [rec](const DescribeOptions&, ojson& out, std::string& error) { return rec->write(out, error); }};
}

}  // namespace pendra::platform::record
