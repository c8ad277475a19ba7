#include "platform/sim/machine.h"

#include <fstream>
#include <sstream>

#include "platform/sim/sources.h"

namespace pendra::platform::sim {
namespace {

using Builder = bool (*)(Context&, const json&, Platform&);

struct Section {
  const char* name;
  Builder build;
};

constexpr Section kSections[] = {
    {"sysctl", buildSysctl},
    {"processInfo", buildProcessInfo},
    {"hostStats", buildHostStats},
    {"registry", buildRegistry},
    {"smc", buildSmc},
    {"hid", buildHid},
    {"interfaces", buildInterfaces},
    {"networkStore", buildNetworkStore},
    {"wifi", buildWifi},
    {"volumes", buildVolumes},
    {"powerSources", buildPowerSources},
};

}  // namespace

LoadResult loadMachineText(std::string_view text, std::string_view name, std::shared_ptr<Clock> clock) {
  const std::string prefix = std::string(name) + ": ";
  // The parser's own exception is the only way to learn where the text broke;
  // it is caught right here and never crosses this function.
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    return {std::nullopt, prefix + "not valid JSON (at byte " + std::to_string(e.byte) + ")"};
  } catch (const json::exception&) {
    // A number too large for a double, for one.
    return {std::nullopt, prefix + "not usable JSON (a number out of range)"};
  }
  if (!root.is_object()) return {std::nullopt, prefix + "the description must be a JSON object"};

  Context ctx;
  ctx.time = Timeline{clock, clock->now()};
  for (const auto& item : root.items()) {
    bool known = item.key() == "description";
    for (const auto& s : kSections) known = known || item.key() == s.name;
    if (!known) return {std::nullopt, prefix + item.key() + ": unknown section"};
  }
  if (auto it = root.find("description"); it != root.end() && !it->is_string())
    return {std::nullopt, prefix + "description: expected a string"};

  Platform p = unavailablePlatform(clock);
  static const json kMissing = nullptr;
  for (const auto& s : kSections) {
    const auto it = root.find(s.name);
    const json& section = it == root.end() ? kMissing : *it;
    if (!s.build(ctx, section, p)) {
      return {std::nullopt, prefix + (ctx.error.empty() ? std::string(s.name) + ": invalid" : ctx.error)};
    }
  }
  return {std::move(p), {}};
}

LoadResult loadMachineFile(const std::string& path, std::shared_ptr<Clock> clock) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, path + ": cannot be read"};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {std::nullopt, path + ": cannot be read"};
  return loadMachineText(text.str(), path, std::move(clock));
}

}  // namespace pendra::platform::sim
