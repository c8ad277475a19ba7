// The machine-description loader on descriptions just under its 4 MiB limit,
// one per kind of long array or wide object (goal: under 100 ms each), and
// beside it the JSON parser alone on the same text, building nothing: the
// floor the loader is held to (goal: at most 1.5 times it). Between them,
// the description's tree alone, before any section reads it; and, for the
// shapes of one record per 3-byte item, the cost of only writing records of
// a given size, one per item, which no loader that builds them goes under.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/sim/document.h"
#include "platform/sim/hid.h"
#include "platform/sim/machine.h"

namespace {

using namespace pendra;

struct Shape {
  const char* name;
  const char* head;
  const char* item;  // repeated, comma-separated, as many as fit
  const char* tail;
};

// Each is a legal description: every item is accepted as it stands.
constexpr Shape kShapes[] = {
    {"hid-sensors", R"({"hid": {"sensors": [)", "{}", "]}}"},
    {"power-sources", R"({"powerSources": [)", "{}", "]}"},
    {"registry-entries", R"({"registry": [)", R"({"class": "A"})", "]}"},
    {"processes", R"({"processes": [)", R"({"pid": 1})", "]}"},
    {"channels", R"({"reportLibrary": {"channels": [)", R"({"group": "g", "perSecond": 1})", "]}}"},
    {"numbers", R"({"registry": [{"class": "A", "properties": {"L": [)", "12345", "]}}]}"},
    // Disks as the example machines describe them, about 340 bytes each.
    {"disks", R"({"registry": [)",
     R"j({"class": "IOBlockStorageDriver", "conformsTo": ["IOStorage", "IOService"], "properties": {"Statistics": {)j"
     R"j("Bytes (Read)": {"$counter": {"start": 812345678848, "perSecond": 3500000}}, "Operations (Read)": {"$uint": 40117852},)j"
     R"j( "Errors (Read)": 0}}, "children": [{"class": "IOMedia", "properties": {"BSD Name": "disk0", "Size": {"$uint": 500277792768}}}]})j",
     "]}"},
};

constexpr std::size_t kLimit = 4u << 20;

std::string describe(const Shape& s) {
  std::string text = s.head;
  const std::string item = s.item;
  const std::size_t tail = std::string(s.tail).size();
  for (bool first = true; text.size() + item.size() + 1 + tail <= kLimit; first = false) {
    if (!first) text += ',';
    text += item;
  }
  return text + s.tail;
}

// A wide object: as many sysctl names as fit.
std::string wideObject() {
  std::string text = R"({"sysctl": {)";
  for (std::size_t i = 0;; ++i) {
    const std::string item = (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\": 1";
    if (text.size() + item.size() + 2 > kLimit) break;
    text += item;
  }
  return text + "}}";
}

// The description of shape `index` (the last is the wide object), labelled.
std::string shaped(benchmark::State& state) {
  const auto index = static_cast<std::size_t>(state.range(0));
  const bool wide = index == std::size(kShapes);
  state.SetLabel(wide ? "sysctl-members" : kShapes[index].name);
  return wide ? wideObject() : describe(kShapes[index]);
}

void BM_LoadFourMiB(benchmark::State& state) {
  const std::string text = shaped(state);
  const auto clock = std::make_shared<platform::ManualClock>();
  for (auto _ : state) {
    auto loaded = platform::sim::loadMachineText(text, "bench.json", clock);
    if (!loaded.platform) {
      state.SkipWithError(loaded.error.c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_LoadFourMiB)->DenseRange(0, std::size(kShapes))->Unit(benchmark::kMillisecond);

// The description's tree alone, before any section reads it.
void BM_DocumentFourMiB(benchmark::State& state) {
  const std::string text = shaped(state);
  for (auto _ : state) {
    platform::sim::Document doc;
    if (auto problem = platform::sim::parseDocument(text, 32, doc); !problem.empty()) {
      state.SkipWithError(problem.c_str());
      return;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DocumentFourMiB)->DenseRange(0, std::size(kShapes))->Unit(benchmark::kMillisecond);

// Accepts every event and keeps nothing.
struct NothingBuilt final : nlohmann::json::json_sax_t {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_ParseOnlyFourMiB(benchmark::State& state) {
  const std::string text = shaped(state);
  for (auto _ : state) {
    NothingBuilt sax;
    if (!nlohmann::json::sax_parse(text, &sax)) {
      state.SkipWithError("not JSON");
      return;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseOnlyFourMiB)->DenseRange(0, std::size(kShapes))->Unit(benchmark::kMillisecond);

// One record of `Size` bytes written per item of the hid-sensors and
// power-sources shapes ("{}," each), into a vector reserved for them all.
template <std::size_t Size>
void BM_RecordsOnlyFourMiB(benchmark::State& state) {
  struct Record {
    std::array<unsigned char, Size> bytes;
  };
  const std::size_t items = kLimit / 3;
  for (auto _ : state) {
    std::vector<Record> records;
    records.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
      Record& r = records.emplace_back();
      r.bytes.fill(static_cast<unsigned char>(i));
    }
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(items));
}
// A tree node; a power-source record; a hid sensor as the loader keeps it.
BENCHMARK(BM_RecordsOnlyFourMiB<24>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsOnlyFourMiB<32>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordsOnlyFourMiB<sizeof(std::optional<platform::sim::SimHIDSensor>)>)->Unit(benchmark::kMillisecond);

}  // namespace
