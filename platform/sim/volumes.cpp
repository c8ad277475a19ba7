// The description's "volumes" section: mounted volumes by mount point, each
// with an available and a total capacity that may be missing.

#include <limits>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

struct Volume {
  std::string mountPoint;
  VolumeCapacity capacity;
};

// Whether the volume mounted at `mount` holds `path`.
bool holds(std::string_view mount, std::string_view path) {
  if (!path.starts_with(mount)) return false;
  return mount == "/" || path.size() == mount.size() || path[mount.size()] == '/';
}

class SimVolumes final : public Volumes {
 public:
  explicit SimVolumes(std::vector<Volume> volumes) : volumes_(std::move(volumes)) {}
  std::optional<VolumeCapacity> capacity(std::string_view path) override {
    // The deepest mount point that holds the path is its volume.
    const Volume* best = nullptr;
    for (const auto& v : volumes_) {
      if (holds(v.mountPoint, path) && (best == nullptr || v.mountPoint.size() > best->mountPoint.size())) best = &v;
    }
    if (best == nullptr) return std::nullopt;
    return best->capacity;
  }

 private:
  std::vector<Volume> volumes_;
};

}  // namespace

bool buildVolumes(Context& ctx, const Node& section, Platform& out) {
  if (section.isNull()) return true;
  const Path path = "volumes";
  if (!expectObject(ctx, section, path)) return false;
  std::vector<Volume> volumes;
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  for (const auto& item : section.items()) {
    const Path at = member(path, item.key());
    if (!item.key().starts_with("/")) return ctx.fail(at, "a mount point must begin with /");
    if (item.key().size() > 1 && item.key().ends_with("/")) return ctx.fail(at, "a mount point must not end with /");
    if (!expectKeys(ctx, item.value(), at, {"available", "total"})) return false;
    const auto available = optionalInteger(ctx, item.value(), "available", at, lo, hi);
    const auto total = optionalInteger(ctx, item.value(), "total", at, lo, hi);
    if (!ctx.error.empty()) return false;
    volumes.push_back({std::string(item.key()), VolumeCapacity{available, total}});
  }
  out.volumes = std::make_shared<SimVolumes>(std::move(volumes));
  return true;
}

}  // namespace pendra::platform::sim
