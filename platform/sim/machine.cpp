#include "platform/sim/machine.h"

#include <fstream>

#include "platform/sim/power.h"
#include "platform/sim/sources.h"
#include "platform/text.h"

namespace pendra::platform::sim {
namespace {

using Builder = bool (*)(Context&, const Node&, Platform&);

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
    // After the two it joins: the fans that cool it, the sensors it drives.
    {"thermal", buildThermal},
    {"interfaces", buildInterfaces},
    {"networkStore", buildNetworkStore},
    {"wifi", buildWifi},
    {"volumes", buildVolumes},
    {"powerSources", buildPowerSources},
    {"processes", buildProcesses},
    {"reportLibrary", buildReportLibrary},
};

// Descriptions are a few kilobytes; anything near this is not one, and
// reading it whole would cost the memory of a machine that has none to spare.
constexpr std::size_t kMaxDescriptionBytes = 4u << 20;
// Deeper than any section needs; the builders recurse, so the stack stays bounded.
constexpr std::size_t kMaxDepth = 32;

LoadResult refused(std::string_view name, const std::string& problem) {
  return {std::nullopt, oneLine(std::string(name) + ": " + problem)};
}

}  // namespace

LoadResult loadMachineText(std::string_view text, std::string_view name, std::shared_ptr<Clock> clock) {
  if (text.size() > kMaxDescriptionBytes)
    return refused(name, "larger than " + std::to_string(kMaxDescriptionBytes) + " bytes");
  // The parser takes a NUL for the end of its input and would load the part
  // before it as the whole description.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos)
    return refused(name, "not valid JSON (a NUL byte at byte " + std::to_string(nul + 1) + ")");
  Document doc;
  if (auto problem = parseDocument(text, kMaxDepth, doc); !problem.empty()) return refused(name, problem);
  const Node& root = doc.root;
  if (!root.isObject()) return refused(name, "the description must be a JSON object");

  Context ctx;
  ctx.time = Timeline{clock, clock->now()};
  for (const auto& item : root.items()) {
    // "$schema" names the schema for an editor; like "description" it is text the machine ignores.
    bool known = item.key() == "description" || item.key() == "$schema";
    for (const auto& s : kSections) known = known || item.key() == s.name;
    if (!known) return refused(name, std::string(item.key()) + ": unknown section");
  }
  for (const char* note : {"description", "$schema"}) {
    if (auto it = root.find(note); it != root.end() && !it->isString())
      return refused(name, std::string(note) + ": expected a string");
  }

  Platform p = unavailablePlatform(clock);
  // Signals stand for the system's power notices, whatever the description.
  p.powerEvents = std::make_shared<SignalPowerEvents>();
  static const Node kMissing;
  for (const auto& s : kSections) {
    const auto it = root.find(s.name);
    const Node& section = it == root.end() ? kMissing : *it;
    if (!s.build(ctx, section, p)) {
      return refused(name, ctx.error.empty() ? std::string(s.name) + ": invalid" : ctx.error);
    }
  }
  return {std::move(p), {}};
}

LoadResult loadMachineFile(const std::string& path, std::shared_ptr<Clock> clock) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return refused(path, "cannot be read");
  // One byte past the limit is enough to know; a device or an endless file
  // is never read further than that.
  std::string text;
  char chunk[65536];
  while (text.size() <= kMaxDescriptionBytes && in.read(chunk, sizeof chunk).gcount() > 0)
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return refused(path, "cannot be read");
  return loadMachineText(text, path, std::move(clock));
}

}  // namespace pendra::platform::sim
