// The energy dump over a full process list, and one energy-model
// measurement on the simulated report library.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "collector/energy.h"
#include "platform/sim/machine.h"

namespace {

using namespace pendra;

// Times the per-process energy dump and the energy-model sample, both on simulated machines that
// are loaded before the timed loop. The dump gets a generated description with as many processes
// as the benchmark argument says, while the model runs on an example machine whose clock the
// benchmark advances itself.
void BM_ProcessEnergyDump(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::string text = R"({"processes": [)";
  for (int pid = 1; pid <= count; ++pid) {
    // The LL suffix keeps the product in 64 bits: pid 8192 gives 8192000057344, far beyond a
    // 32-bit int.
    text += (pid > 1 ? "," : "") + std::string(R"({"pid": )") + std::to_string(pid) +
            R"(, "energyNj": )" + std::to_string(1000000007LL * pid) + "}";
  }
  text += "]}";
  auto loaded = platform::sim::loadMachineText(text, "bench", std::make_shared<platform::ManualClock>());
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!loaded.platform || sink == nullptr) {
    state.SkipWithError("no machine or no /dev/null");
    return;
  }
  for (auto _ : state) collector::dumpProcessEnergy(*loaded.platform->processes, sink);
  std::fclose(sink);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ProcessEnergyDump)->Arg(500)->Arg(8192);

void BM_EnergyModelSample(benchmark::State& state) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto loaded = platform::sim::loadMachineFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json", clock);
  if (!loaded.platform) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  collector::EnergyModelState model;
  // Sleeping only moves the simulated clock, so 250000 us becomes 0.25 s at no real cost.
  const collector::Sleep sleep = [&](std::uint32_t us) { clock->advance(us / 1e6); };
  // An untimed first call, so the loop starts with a model that already holds a sample.
  collector::energyModelSample(model, *loaded.platform, sleep, stderr);
  for (auto _ : state) {
    clock->advance(1.0);
    auto w = collector::energyModelSample(model, *loaded.platform, sleep, stderr);
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_EnergyModelSample);

}  // namespace
