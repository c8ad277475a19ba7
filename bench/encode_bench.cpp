// Encoding one full snapshot, and one snapshot taken on a simulated machine.

#include <benchmark/benchmark.h>

#include "collector/json.h"
#include "collector/snapshot.h"
#include "platform/sim/machine.h"

namespace {

using namespace pendra::collector;

// Two costs are timed here: encoding a hand-filled snapshot, and taking snapshots of a simulated
// machine. The first builds its snapshot once, outside the timed loop, and keeps one encoder, so
// only encode is measured. The second carries one SampleState from sample to sample and moves a
// manual clock by hand, so no real waiting enters the figure.
Snapshot fullSnapshot() {
  Snapshot s;
  s.host = Host{"MacBook Pro", "Apple M2 Pro", "macOS 14.5", 183245.53125, true};
  // Shares are ratios of tick counts: full-precision doubles, the costly case.
  s.cpu = CPU{32.903225806451616, 25.232974910394265, 7.670250896057349, 3.42, {}, 8, 4};
  for (int i = 0; i < 12; ++i) s.cpu.cores.push_back(100.0 * (i + 1) / 31.0);
  s.temperature = Temperature{52.8125, std::nullopt, false};
  s.memory = Memory{11811160064, 17179869184, 4294967296, 536870912, 6442450944, 2147483648, 3221225472};
  s.gpu = GPU{18.5, 19, std::nullopt};
  s.power = Power{14.25, 6.5, 1.75};
  s.disk = Disk{3499996.32268867, 1799999.4414236378, 250790436864, 494384795648};
  s.network = Network{3000000.1795496643, 449999.86035590945, "en0", "Home Network/5G", "wifi", "192.168.1.23", "192.168.1.1",
                      -61, -92, 866.7, 36, 80, "5 GHz", "Wi-Fi 6"};
  s.battery = Battery{91, 76, true, 212, "Normal"};
  s.fans = {Fan{"Left", 1850.5, 1200, 5779, 0}, Fan{"Right", 1912.25, 1200, 6241, 1}};
  return s;
}

void BM_EncodeFullSnapshot(benchmark::State& state) {
  const Snapshot s = fullSnapshot();
  SnapshotEncoder enc;
  std::size_t size = 0;
  for (auto _ : state) {
    const auto text = enc.encode(s);
    size = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  // The size of the last text stands for every iteration, because the same unchanged snapshot is
  // encoded each time.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_EncodeFullSnapshot);

void BM_SnapshotOnSimulatedMachine(benchmark::State& state) {
  auto clock = std::make_shared<pendra::platform::ManualClock>();
  auto loaded = pendra::platform::sim::loadMachineFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json", clock);
  if (!loaded.platform) {
    state.SkipWithError(loaded.error.c_str());
    return;
  }
  SampleState st;
  for (auto _ : state) {
    // One simulated second passes between samples; without it the clock would stand still and
    // rates would have no interval to be taken over.
    clock->advance(1.0);
    benchmark::DoNotOptimize(snapshot(*loaded.platform, st));
  }
}
BENCHMARK(BM_SnapshotOnSimulatedMachine);

}  // namespace
