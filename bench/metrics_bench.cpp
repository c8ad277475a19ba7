// One exposition beside one JSON line, of the same sample of a simulated
// machine: the encoding alone, and the whole sample with its readings.

#include <benchmark/benchmark.h>

#include "collector/json.h"
#include "collector/metrics.h"
#include "collector/sampling.h"
#include "collector/snapshot.h"
#include "platform/sim/machine.h"

namespace {

using namespace pendra::collector;

struct Machine {
  std::shared_ptr<pendra::platform::ManualClock> clock = std::make_shared<pendra::platform::ManualClock>();
  std::optional<pendra::platform::Platform> p;
  explicit Machine(benchmark::State& state) {
    auto loaded =
        pendra::platform::sim::loadMachineFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json", clock);
    if (!loaded.platform) state.SkipWithError(loaded.error.c_str());
    p = std::move(loaded.platform);
  }
};

// A second sample, so that every rate is a measured one.
Snapshot secondSnapshot(Machine& m) {
  SampleState st;
  snapshot(*m.p, st);
  m.clock->advance(1.0);
  return snapshot(*m.p, st);
}

void BM_EncodeJsonLine(benchmark::State& state) {
  Machine m(state);
  if (!m.p) return;
  const Snapshot s = secondSnapshot(m);
  SnapshotEncoder enc;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto text = enc.encode(s);
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeJsonLine);

void encodeExposition(benchmark::State& state, Format f) {
  Machine m(state);
  if (!m.p) return;
  const Snapshot s = secondSnapshot(m);
  const Totals t = totalsSample(*m.p, false);
  MetricsEncoder enc;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto text = enc.encode(s, t, f);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
void BM_EncodePrometheus(benchmark::State& state) { encodeExposition(state, Format::Prometheus); }
void BM_EncodeOpenMetrics(benchmark::State& state) { encodeExposition(state, Format::OpenMetrics); }
BENCHMARK(BM_EncodePrometheus);
BENCHMARK(BM_EncodeOpenMetrics);

// Sampling and encoding, as each line of a stream or each scrape does.
void sampleIn(benchmark::State& state, Format f) {
  Machine m(state);
  if (!m.p) return;
  Sampling sampling(false);
  ReadingEncoder encoder;
  for (auto _ : state) {
    m.clock->advance(1.0);
    benchmark::DoNotOptimize(encoder.encode(sampling.take(*m.p, f != Format::Json), f));
  }
}
void BM_SampleAsJsonLine(benchmark::State& state) { sampleIn(state, Format::Json); }
void BM_SampleAsOpenMetrics(benchmark::State& state) { sampleIn(state, Format::OpenMetrics); }
BENCHMARK(BM_SampleAsJsonLine);
BENCHMARK(BM_SampleAsOpenMetrics);

}  // namespace
