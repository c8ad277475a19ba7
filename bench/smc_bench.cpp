// One numeric key read on the simulated SMC: two 80-byte exchanges and a decode.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "hw/codecs.h"
#include "platform/sim/machine.h"

namespace {

using namespace pendra;

// Measures hw::smcNumber reading "PSTR" over a connection opened once before the timed loop, so
// building the simulated machine and opening and closing the connection stay out of the measured
// time. If either setup step fails, the benchmark is reported as skipped with an error.
void BM_SmcNumberRead(benchmark::State& state) {
  auto loaded = platform::sim::loadMachineText(R"({"smc": {
    "keys": {
      "FNum": {"type": "ui8 ", "value": 2},
      "F0Ac": {"type": "flt ", "value": 1250},
      "F0Tg": {"type": "flt ", "value": 1250, "writable": true},
      "F0md": {"type": "ui8 ", "value": 0, "writable": true},
      "F1Ac": {"type": "flt ", "value": 1310},
      "PSTR": {"type": "flt ", "value": 11.7}
    },
    "fans": [{"autoRpm": 1250}, {"autoRpm": 1310}]
  }})", "bench", std::make_shared<platform::ManualClock>());
  if (!loaded.platform) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  auto& smc = *loaded.platform->smc;
  const auto conn = hw::smcOpen(smc);
  if (!conn) {
    state.SkipWithError("no SMC connection");
    return;
  }
  for (auto _ : state) {
    auto v = hw::smcNumber(smc, *conn, "PSTR");
    // Keeps the optimizer from dropping a read whose result nothing uses.
    benchmark::DoNotOptimize(v);
  }
  smc.close(*conn);
}
BENCHMARK(BM_SmcNumberRead);

}  // namespace
