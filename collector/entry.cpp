#include "collector/entry.h"

#include "collector/cli.h"
#include "collector/describe.h"
#include "collector/energy.h"
#include "collector/listen.h"
#include "collector/sampling.h"
#include "platform/text.h"

namespace pendra::collector {

namespace {

// Serves scrapes until the process is ended.
int runListen(platform::Platform& p, const Options& o, std::FILE* err, const Sleep& sleep) {
  std::string error;
  const auto address = parseListenAddress(*o.listen, error);
  if (!address) return fail(err, error, 2);
  const auto server =
      MetricsServer::start(p, *address, o.processEnergy, error, {}, o.nodeNames ? Names::Node : Names::Pendra);
  if (!server) return fail(err, error, 1);
  std::fprintf(err, "pendra-sensors: serving http://%s:%u/metrics\n", address->host.c_str(),
               static_cast<unsigned>(server->port()));
  std::fflush(err);
  for (;;) sleep(1000000);
}

// Samples in `f` at each interval with --watch, else once: into a file
// replaced at once each time, or on `out` one after another. A sample that
// cannot be encoded is skipped; output that fails ends the run with 1.
int runSamples(platform::Platform& p, const Options& o, Format f, std::FILE* out, std::FILE* err,
               const Sleep& sleep, std::uint64_t maxSamples) {
  Sampling sampling(o.processEnergy, !o.watch || maxSamples == 1);
  ReadingEncoder encoder(o.nodeNames ? Names::Node : Names::Pendra);
  if (o.textfile) removeOnSignals(*o.textfile);
  const auto pause = static_cast<std::uint32_t>(o.intervalMs * 1000);
  bool failing = false;
  for (std::uint64_t n = 1;; ++n) {
    if (const auto text = encoder.encode(sampling.take(p, f != Format::Json), f)) {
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
        // Nobody reads a stream whose output failed; stop instead of sampling on.
        return 1;
      }
    }
    if (!o.watch || (maxSamples != 0 && n >= maxSamples)) return 0;
    sleep(pause);
  }
}

}  // namespace

int runStream(platform::Platform& p, std::int64_t intervalMs, std::FILE* out, const Sleep& sleep,
              std::uint64_t maxSamples) {
  Options o;
  o.watch = true;
  o.intervalMs = intervalMs;
  return runSamples(p, o, Format::Json, out, stderr, sleep, maxSamples);
}

int runCollector(const std::vector<std::string>& args, platform::Platform& p, std::FILE* out, std::FILE* err,
                 const Sleep& sleep, std::uint64_t maxSamples) {
  // The exported energy functions measure the machine this program runs on.
  installEnergyPlatform(p);
  const Options o = parseArgs(args);
  // A format that names nothing is a mistake whatever else was asked for.
  std::optional<Format> named;
  if (o.format) {
    named = formatNamed(*o.format);
    if (!named) return fail(err, "--format " + *o.format + ": expected json, prometheus or openmetrics", 2);
  }
  if (const auto d = describeArgs(args)) return runDescribe(*d, p, out, err);
  if (o.energy) {
    dumpProcessEnergy(*p.processes, out);
    return 0;
  }
  if (!o.error.empty()) return fail(err, o.error, 2);
  const Format format = named.value_or(o.textfile ? Format::Prometheus : Format::Json);
  if (o.listen && o.textfile) return fail(err, "--listen and --textfile: choose one", 2);
  // node_exporter drops its own series when a textfile repeats them, and
  // says nothing.
  if (o.nodeNames && o.textfile)
    return fail(err, "--node-compatible and --textfile: node_exporter would drop its own series", 2);
  if (o.nodeNames && !o.listen && format == Format::Json)
    return fail(err, "--node-compatible names metrics: --format prometheus or openmetrics, or --listen", 2);
  // node_exporter's textfile collector reads the text format only.
  if (o.textfile && format != Format::Prometheus)
    return fail(err, "--textfile writes the text format only (--format prometheus)", 2);
  if (o.listen) return runListen(p, o, err, sleep);
  if (o.watch && (o.intervalMs < 0 || o.intervalMs > kMaxIntervalMs)) {
    std::fprintf(err, "pendra-sensors: interval %lld ms is outside 0 to %lld\n",
                 static_cast<long long>(o.intervalMs), static_cast<long long>(kMaxIntervalMs));
    return 2;
  }
  return runSamples(p, o, format, out, err, sleep, maxSamples);
}

}  // namespace pendra::collector
