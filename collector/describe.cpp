/*
 * Makes a description of a machine from one snapshot and checks it by replaying it. describeArgs
 * decides whether a description is asked for and keeps the first error it meets. runDescribe then
 * puts a recording platform in front of the machine, so that what the snapshot and the fan-key
 * reads ask for can go into the description. replay loads the finished text as a simulated machine
 * and takes a second snapshot, and the two lines are compared. Output comes last, the snapshot
 * line before the description.
 */
#include "collector/describe.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "collector/cli.h"
#include "collector/json.h"
#include "collector/sampling.h"
#include "collector/snapshot.h"
#include "hw/hid.h"
#include "hw/smcfans.h"
#include "platform/record/record.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace pendra::collector {
namespace {

using platform::record::Identity;

// The bytes may carry a terminating NUL or padding, so the text is cut at the first one: "mac\0\0"
// gives "mac", and "\0" alone counts as absent.
std::optional<std::string> text(const std::optional<platform::Bytes>& b) {
  if (!b) return std::nullopt;
  std::string s(b->begin(), b->end());
  if (const auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
  if (s.empty()) return std::nullopt;
  return s;
}

// What identifies this machine and its owner beyond what the answers name
// by key: its host name, the users running this, the Wi-Fi network's name.
// Asked of the machine itself, so none of it is kept as an answer.
std::vector<std::pair<Identity, std::string>> identifying(platform::Platform& machine) {
  std::vector<std::pair<Identity, std::string>> out;
  if (auto host = text(machine.sysctl->read(platform::sysctlname::kHostName))) {
    out.emplace_back(Identity::HostName, *host);
    // "box.example.net" is also "box".
    if (const auto dot = host->find('.'); dot != std::string::npos && dot > 0)
      out.emplace_back(Identity::HostName, host->substr(0, dot));
  }
  // Under sudo, USER is usually root while SUDO_USER names the account that called it, so each one
  // that is set is collected.
  for (const char* name : {"USER", "LOGNAME", "SUDO_USER"}) {
    if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0') out.emplace_back(Identity::UserName, v);
  }
  if (const auto wifi = machine.wifi->defaultInterface(); wifi && wifi->ssid && !wifi->ssid->empty())
    out.emplace_back(Identity::NetworkName, *wifi->ssid);
  return out;
}

// What the fan daemon reads: the fans, their mode and target keys, the
// unlock key, the temperature it guards.
void askFanKeys(platform::Platform& p) {
  // The values are dropped: p is the recording platform, so the asking itself is what brings these
  // keys into the description.
  auto& smc = *p.smc;
  if (const auto conn = hw::smcOpen(smc)) {
    const int n = hw::fanCount(smc, *conn);
    for (int i = 0; i < n; ++i) {
      hw::readFan(smc, *conn, i, hw::WithoutSpeed::Standing);
      for (const char* suffix : {platform::smckey::kMode, platform::smckey::kModeOld, platform::smckey::kTarget})
        hw::smcRead(smc, *conn, platform::smcFanKey(i, suffix));
    }
    hw::smcRead(smc, *conn, platform::smckey::kFanTest);
    smc.close(*conn);
  }
  // This stands outside the branch, so the temperature is asked for even when the SMC does not
  // open.
  hw::hidCelsius(*p.hid);
}

// The snapshot line a description gives when loaded; the reason when it does not load.
std::pair<std::optional<std::string>, std::string> replay(const std::string& description) {
  auto loaded = platform::sim::loadMachineText(description, "the description",
                                               std::make_shared<platform::SystemClock>());
  if (!loaded.platform) return {std::nullopt, loaded.error};
  // Fresh state, as in runDescribe, so that both lines come from a first snapshot and can be
  // compared byte for byte.
  SampleState state;
  SnapshotEncoder enc;
  const auto line = enc.encode(snapshot(*loaded.platform, state));
  if (!line) return {std::nullopt, "its snapshot cannot be encoded"};
  return {std::string(*line) + "\n", {}};
}

// An absent path counts as standard output too, so for the optional snapshot the callers first
// test that it was asked for.
bool toStdout(const std::optional<std::string>& path) { return !path || *path == "-"; }

// Written whole, or an error line.
std::optional<std::string> put(const std::optional<std::string>& path, const std::string& flag, const std::string& body,
                               std::FILE* out, unsigned mode) {
  if (!toStdout(path)) return replaceFile(*path, body, flag, mode);
  // fwrite can succeed into the buffer alone; a full disk or a closed pipe may show only at the
  // flush.
  if (std::fwrite(body.data(), 1, body.size(), out) != body.size() || std::fflush(out) != 0)
    return flag + ": standard output: " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

std::optional<DescribeArgs> describeArgs(const std::vector<std::string>& args) {
  DescribeArgs a;
  bool asked = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--describe") {
      asked = true;
      // "--describe --fan-keys" leaves the path absent, while a lone "-" is taken and means
      // standard output.
      if (i + 1 < args.size() && !args[i + 1].starts_with("--")) a.path = args[++i];
    } else if (s.starts_with("--describe=")) {
      asked = true;
      a.path = s.substr(11);
    } else if (s == "--snapshot") {
      // Unlike "--describe", this takes the next argument whatever it looks like.
      if (i + 1 < args.size()) a.snapshotPath = args[++i];
      else if (a.error.empty()) a.error = "--snapshot needs a value";
    } else if (s.starts_with("--snapshot=")) {
      a.snapshotPath = s.substr(11);
    } else if (s == "--fan-keys") {
      a.fanKeys = true;
    } else if (s == "--keep-identity") {
      a.keepIdentity = true;
    } else if (a.error.empty()) {
      // Flags of the other ways to run, which a description would ignore.
      for (const char* other : {"--watch", "--listen", "--textfile", "--format", "--energy", "--process-energy",
                                "--node-compatible"}) {
        const std::string_view o(other);
        // "--format" and "--format=json" are refused; "--formats" is passed over like an unknown
        // argument.
        if (s == o || (s.starts_with(o) && s.size() > o.size() && s[o.size()] == '='))
          a.error = "--describe takes one snapshot: not with " + std::string(o);
      }
    }
  }
  // Errors found so far are dropped here: without "--describe" the arguments belong to another way
  // to run.
  if (!asked) return std::nullopt;
  if (a.path && a.path->empty() && a.error.empty()) a.error = "--describe: an empty path";
  if (a.snapshotPath && a.snapshotPath->empty() && a.error.empty()) a.error = "--snapshot: an empty path";
  if (a.error.empty() && a.snapshotPath && toStdout(a.path) && toStdout(a.snapshotPath))
    a.error = "--describe and --snapshot: both on standard output; name a file for one";
  return a;
}

int runDescribe(const DescribeArgs& a, platform::Platform& machine, std::FILE* out, std::FILE* err) {
  if (!a.error.empty()) return fail(err, a.error, 2);
  platform::record::RecordOptions options;
  options.keepIdentity = a.keepIdentity;
  if (!a.keepIdentity) options.identifying = identifying(machine);
  platform::record::Recording recording(machine, options);
  // The snapshot and the fan keys must be read through p; a read through machine would be missing
  // from the description.
  platform::Platform& p = recording.platform();

  SampleState state;
  SnapshotEncoder enc;
  const auto encoded = enc.encode(snapshot(p, state));
  if (!encoded || !platform::isValidUtf8(*encoded))
    return fail(err, "--describe: the machine's snapshot cannot be encoded (a reading is not a finite number)", 1);
  const std::string line = std::string(*encoded) + "\n";
  // Asked after the snapshot, so the extra reads cannot change the line already encoded.
  if (a.fanKeys) askFanKeys(p);

  platform::record::DescribeOptions d;
  d.fanControl = a.fanKeys;
  d.note = std::string("described by pendra-sensors --describe") + (a.fanKeys ? " --fan-keys" : "") +
           (a.keepIdentity ? "; identifying values kept as they are"
                           : "; names, serial numbers, hardware ids and addresses replaced by placeholders");
  const auto described = recording.describe(d);
  if (!described.text) return fail(err, "--describe: " + described.error, 1);

  // What it replays to, before it is handed over.
  const auto [replayed, problem] = replay(*described.text);
  if (!replayed) return fail(err, "--describe: the description does not load: " + problem, 1);
  // Only a warning: the status that fail returns is dropped, and the outputs are still written.
  if (*replayed != line)
    fail(err, "--describe: warning: the description replays to another snapshot than this machine's", 0);

  // With identifying values kept, the description file is readable by its owner alone.
  const unsigned mode = a.keepIdentity ? 0600 : 0644;
  if (a.snapshotPath) {
    if (auto error = put(a.snapshotPath, "--snapshot", line, out, 0644)) return fail(err, *error, 1);
  }
  if (auto error = put(a.path, "--describe", *described.text, out, mode)) return fail(err, *error, 1);
  return 0;
}

}  // namespace pendra::collector
