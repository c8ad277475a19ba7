#include "collector/entry.h"

#include "collector/cli.h"
#include "collector/describe.h"
#include "collector/energy.h"
#include "collector/listen.h"
#include "collector/sampling.h"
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

namespace {

int fail(std::FILE* err, const std::string& message, int status) {
  std::fprintf(err, "pendra-sensors: %s\n", message.c_str());
  return status;
}

// Serves scrapes until the process is ended.
int runListen(platform::Platform& p, const Options& o, std::FILE* err, const Sleep& sleep) {
  std::string error;
  const auto address = parseListenAddress(*o.listen, error);
  if (!address) return fail(err, error, 2);
  const auto server = MetricsServer::start(p, *address, o.processEnergy, error);
  if (!server) return fail(err, error, 1);
  std::fprintf(err, "pendra-sensors: serving http://%s:%u/metrics\n", address->host.c_str(),
               static_cast<unsigned>(server->port()));
  std::fflush(err);
  for (;;) sleep(1000000);
}

// Expositions (or JSON lines) into a file replaced at once each time, or on
// `out` one after another.
int runExpositions(platform::Platform& p, const Options& o, Format f, std::FILE* out, std::FILE* err,
                   const Sleep& sleep, std::uint64_t maxSamples) {
  Sampling sampling(o.processEnergy);
  const auto pause = static_cast<std::uint32_t>(o.intervalMs * 1000);
  bool failing = false;
  for (std::uint64_t n = 1;; ++n) {
    if (const auto text = sampling.take(p, f)) {
      if (o.textfile) {
        // A folder that comes back is written to again; the message comes
        // once when writing starts to fail, and the stream goes on.
        const auto error = replaceFile(*o.textfile, *text);
        if (error && !o.watch) return fail(err, *error, 1);
        if (error && !failing) {
          std::fprintf(err, "pendra-sensors: %s\n", error->c_str());
          std::fflush(err);
        }
        failing = error.has_value();
      } else if (std::fwrite(text->data(), 1, text->size(), out) != text->size() || std::fflush(out) != 0) {
        return 1;
      }
    }
    if (!o.watch || (maxSamples != 0 && n >= maxSamples)) return 0;
    sleep(pause);
  }
}

}  // namespace

int runCollector(const std::vector<std::string>& args, platform::Platform& p, std::FILE* out, std::FILE* err,
                 const Sleep& sleep, std::uint64_t maxSamples) {
  // The exported energy functions measure the machine this program runs on.
  installEnergyPlatform(p);
  const Options o = parseArgs(args);
  if (o.energy) {
    dumpProcessEnergy(*p.processes, out);
    return 0;
  }
  if (const auto d = describeArgs(args)) return runDescribe(*d, p, out, err);
  if (!o.error.empty()) return fail(err, o.error, 2);
  Format format = o.textfile ? Format::Prometheus : Format::Json;
  if (o.format) {
    const auto named = formatNamed(*o.format);
    if (!named) return fail(err, "--format " + *o.format + ": expected json, prometheus or openmetrics", 2);
    format = *named;
  }
  if (o.listen && o.textfile) return fail(err, "--listen and --textfile: choose one", 2);
  if (o.listen) return runListen(p, o, err, sleep);
  if (o.watch && (o.intervalMs < 0 || o.intervalMs > kMaxIntervalMs)) {
    std::fprintf(err, "pendra-sensors: interval %lld ms is outside 0 to %lld\n",
                 static_cast<long long>(o.intervalMs), static_cast<long long>(kMaxIntervalMs));
    return 2;
  }
  if (format != Format::Json || o.textfile) return runExpositions(p, o, format, out, err, sleep, maxSamples);
  if (!o.watch) {
    SampleState state;
    SnapshotEncoder enc;
    return emit(p, state, enc, out) == Emitted::OutputFailed ? 1 : 0;
  }
  return runStream(p, o.intervalMs, out, sleep, maxSamples);
}

}  // namespace pendra::collector
