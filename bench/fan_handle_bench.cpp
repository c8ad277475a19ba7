// Request lines through the fan controller on the simulated two-fan
// notebook: a status reply reads six SMC keys and the HID sensors afresh.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "fanhelper/controller.h"
#include "fanhelper/protocol.h"
#include "platform/sim/machine.h"

namespace {

using namespace pendra;

std::unique_ptr<fanhelper::Controller> notebook() {
  auto clock = std::make_shared<platform::ManualClock>(1.7e9);
  auto loaded = platform::sim::loadMachineFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json", clock);
  if (!loaded.platform) std::abort();
  return std::make_unique<fanhelper::Controller>(std::move(*loaded.platform),
                                                 std::make_shared<platform::ManualClock>(0.0),
                                                 [clock](double s) { clock->advance(s); });
}

void BM_HandleStatus(benchmark::State& state) {
  auto c = notebook();
  for (auto _ : state) benchmark::DoNotOptimize(fanhelper::handle(*c, R"({"cmd":"status"})"));
}
BENCHMARK(BM_HandleStatus);

// Fans already manual: the re-apply and re-assert, then the status.
void BM_HandleManual(benchmark::State& state) {
  auto c = notebook();
  fanhelper::handle(*c, R"({"cmd":"manual","rpm":3000})");
  for (auto _ : state) benchmark::DoNotOptimize(fanhelper::handle(*c, R"({"cmd":"manual","rpm":3000})"));
}
BENCHMARK(BM_HandleManual);

void BM_HandleRefused(benchmark::State& state) {
  auto c = notebook();
  for (auto _ : state) benchmark::DoNotOptimize(fanhelper::handle(*c, R"({"cmd":"reboot","fans":[1,2,3]})"));
}
BENCHMARK(BM_HandleRefused);

}  // namespace
