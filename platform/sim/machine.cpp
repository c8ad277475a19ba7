#include "platform/sim/machine.h"

#include <fstream>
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

// Builds the document from the parser's events and refuses, naming the
// path, nesting beyond kMaxDepth, a member given twice in one object, and
// null anywhere. Each container is filled in its own frame and moved into its
// parent when it closes, so every event costs the same whatever the size of
// the arrays around it (the parser's callback form rescans the enclosing
// array at the end of each object: quadratic in the array's length).
class DocumentBuilder final : public json::json_sax_t {
 public:
  bool null() override { return refuse("null is not a value"); }
  bool boolean(bool v) override { return place(json(v)); }
  bool number_integer(number_integer_t v) override { return place(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return place(json(v)); }
  bool number_float(number_float_t v, const string_t& /*text*/) override { return place(json(v)); }
  bool string(string_t& v) override { return place(json(std::move(v))); }
  bool binary(binary_t& /*v*/) override { return refuse("not JSON"); }  // only binary formats give these
  bool start_object(std::size_t /*elements*/) override { return open(json::object()); }
  bool start_array(std::size_t /*elements*/) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    f.key = std::move(k);
    if (f.node.contains(f.key)) return refuse("given twice");
    return true;
  }
  bool parse_error(std::size_t byte, const std::string& /*token*/, const nlohmann::detail::exception& e) override {
    // A number too large for a double is the parser's one range error.
    error = dynamic_cast<const json::out_of_range*>(&e) != nullptr
                ? "not usable JSON (a number out of range)"
                : "not valid JSON (at byte " + std::to_string(byte) + ")";
    return false;
  }

  json root;
  std::string error;

 private:
  struct Frame {
    json node;
    std::string key;  // of the member being read, in an object
  };

  bool open(json node) {
    if (frames_.size() >= kMaxDepth) return refuse("nested deeper than " + std::to_string(kMaxDepth) + " levels");
    frames_.push_back(Frame{std::move(node), {}});
    return true;
  }

  bool close() {
    json node = std::move(frames_.back().node);
    frames_.pop_back();
    return place(std::move(node));
  }

  bool place(json value) {
    if (frames_.empty()) {
      root = std::move(value);
    } else if (Frame& f = frames_.back(); f.node.is_object()) {
      f.node.emplace(std::move(f.key), std::move(value));
    } else {
      f.node.push_back(std::move(value));
    }
    return true;
  }

  bool refuse(const std::string& message) {
    // The element being read is the one after those already placed.
    std::string path;
    for (const Frame& f : frames_)
      path = f.node.is_object() ? (f.key.empty() ? path : member(path, f.key)) : element(path, f.node.size());
    error = path.empty() ? message : path + ": " + message;
    return false;
  }

  std::vector<Frame> frames_;
};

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
  DocumentBuilder builder;
  if (!json::sax_parse(text, &builder) || !builder.error.empty()) return refused(name, builder.error);
  const json& root = builder.root;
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
