#include "platform/sim/machine.h"

#include <fstream>
#include <set>
#include <vector>

#include "platform/sim/power.h"
#include "platform/sim/sources.h"
#include "platform/text.h"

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
    {"processes", buildProcesses},
    {"reportLibrary", buildReportLibrary},
};

// Descriptions are a few kilobytes; anything near this is not one, and
// reading it whole would cost the memory of a machine that has none to spare.
constexpr std::size_t kMaxDescriptionBytes = 4u << 20;
// Deeper than any section needs; the builders recurse, so the stack stays bounded.
constexpr std::size_t kMaxDepth = 32;

// Watches the parser build the document: refuses nesting beyond kMaxDepth,
// a member given twice in one object, and null anywhere, naming the path.
class Watch {
 public:
  bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
    if (!error.empty()) return false;
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        if (frames_.size() >= kMaxDepth) return refuse("nested deeper than " + std::to_string(kMaxDepth) + " levels");
        frames_.push_back(Frame{event == json::parse_event_t::object_start, {}, {}, 0});
        return true;
      case json::parse_event_t::key: {
        Frame& f = frames_.back();
        f.key = parsed.get<std::string>();
        if (!f.keys.insert(f.key).second) return refuse("given twice");
        return true;
      }
      case json::parse_event_t::value:
        if (parsed.is_null()) return refuse("null is not a value");
        advance();
        return true;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames_.pop_back();
        advance();
        return true;
    }
    return true;
  }

  std::string error;

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    std::size_t index;
  };

  void advance() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  bool refuse(const std::string& message) {
    std::string path;
    for (const Frame& f : frames_) path = f.object ? (f.key.empty() ? path : member(path, f.key)) : element(path, f.index);
    error = path.empty() ? message : path + ": " + message;
    return false;
  }

  std::vector<Frame> frames_;
};

// The problem as one line, whatever bytes the file's names or its own path
// hold: control characters are written as \xNN, invalid UTF-8 as U+FFFD.
std::string oneLine(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const char c : toValidUtf8(text)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += digits[u >> 4];
      out += digits[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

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
  // The parser's own exception is the only way to learn where the text broke;
  // it is caught right here and never crosses this function.
  Watch watch;
  json root;
  try {
    root = json::parse(text, std::ref(watch));
  } catch (const json::parse_error& e) {
    return refused(name, "not valid JSON (at byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // A number too large for a double, for one.
    return refused(name, "not usable JSON (a number out of range)");
  }
  if (!watch.error.empty()) return refused(name, watch.error);
  if (!root.is_object()) return refused(name, "the description must be a JSON object");

  Context ctx;
  ctx.time = Timeline{clock, clock->now()};
  for (const auto& item : root.items()) {
    // "$schema" names the schema for an editor; like "description" it is text the machine ignores.
    bool known = item.key() == "description" || item.key() == "$schema";
    for (const auto& s : kSections) known = known || item.key() == s.name;
    if (!known) return refused(name, item.key() + ": unknown section");
  }
  for (const char* note : {"description", "$schema"}) {
    if (auto it = root.find(note); it != root.end() && !it->is_string())
      return refused(name, std::string(note) + ": expected a string");
  }

  Platform p = unavailablePlatform(clock);
  // Signals stand for the system's power notices, whatever the description.
  p.powerEvents = std::make_shared<SignalPowerEvents>();
  static const json kMissing = nullptr;
  for (const auto& s : kSections) {
    const auto it = root.find(s.name);
    const json& section = it == root.end() ? kMissing : *it;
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
