#include "collector/entry.h"

#include "collector/cli.h"
#include "collector/energy.h"
#include "collector/snapshot.h"
#include "platform/text.h"

namespace pendra::collector {

Emitted emit(platform::Platform& p, SampleState& state, SnapshotEncoder& enc, std::FILE* out) {
  const Snapshot s = snapshot(p, state);
  const auto text = enc.encode(s);
  if (!text || !platform::isValidUtf8(*text)) return Emitted::Skipped;
  if (std::fwrite(text->data(), 1, text->size(), out) != text->size()) return Emitted::OutputFailed;
  if (std::fputc('\n', out) == EOF) return Emitted::OutputFailed;
  if (std::fflush(out) != 0) return Emitted::OutputFailed;
  return Emitted::Line;
}

int runStream(platform::Platform& p, std::int64_t intervalMs, std::FILE* out, const Sleep& sleep,
              std::uint64_t maxSamples) {
  SampleState state;
  SnapshotEncoder enc;
  const auto pause = static_cast<std::uint32_t>(intervalMs * 1000);
  for (std::uint64_t n = 1;; ++n) {
    // Nobody reads a stream whose output failed; stop instead of sampling on.
    if (emit(p, state, enc, out) == Emitted::OutputFailed) return 1;
    if (maxSamples != 0 && n >= maxSamples) return 0;
    sleep(pause);
  }
}

int runCollector(const std::vector<std::string>& args, platform::Platform& p, std::FILE* out, std::FILE* err,
                 const Sleep& sleep, std::uint64_t maxSamples) {
  // The exported energy functions measure the machine this program runs on.
  installEnergyPlatform(p);
  const Options o = parseArgs(args);
  if (o.energy) {
    dumpProcessEnergy(*p.processes, out);
    return 0;
  }
  if (!o.watch) {
    SampleState state;
    SnapshotEncoder enc;
    return emit(p, state, enc, out) == Emitted::OutputFailed ? 1 : 0;
  }
  if (o.intervalMs < 0 || o.intervalMs > kMaxIntervalMs) {
    std::fprintf(err, "pendra-sensors: interval %lld ms is outside 0 to %lld\n",
                 static_cast<long long>(o.intervalMs), static_cast<long long>(kMaxIntervalMs));
    return 2;
  }
  return runStream(p, o.intervalMs, out, sleep, maxSamples);
}

}  // namespace pendra::collector
