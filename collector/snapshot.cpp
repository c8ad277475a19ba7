#include "collector/snapshot.h"

#include "collector/samplers.h"
#include "hw/smcclient.h"

namespace pendra::collector {
namespace {

using Reading = std::optional<std::uint64_t>;

// Growth of one counter between two readings. Missing on either side, or
// gone down (the device was replaced, a 32-bit counter wrapped), it has no
// meaningful difference: no traffic for this sample.
std::uint64_t growth(const Reading& now, const Reading& before) {
  // Checked before the subtraction because unsigned arithmetic would turn a drop from 500 to 100
  // into a figure near 2^64.
  if (!now || !before || *now < *before) return 0;
  return *now - *before;
}

// An absent addend leaves the sum as it is, so a counter that no entry supplied stays absent
// instead of becoming zero.
void add(Reading& sum, const Reading& more) {
  if (more) sum = sum.value_or(0) + *more;
}

}  // namespace

Rates counterRates(std::optional<CounterReference>& prev, const std::vector<SourceCounters>& sources, double now) {
  CounterReference next{{}, now};
  for (const SourceCounters& s : sources) {
    auto& [first, second] = next.sources[s.id];  // a source listed twice counts once, summed
    add(first, s.first);
    add(second, s.second);
  }
  Rates r;
  // A clock set back gives a negative gap and fails this test too. Example: en0 went from 1000 to
  // 5000 bytes in 2 s and en5 is new with 9000, so the rate is 4000 / 2 = 2000 and en5 adds
  // nothing yet.
  if (prev && now - prev->at > 0.2) {
    const double dt = now - prev->at;
    std::uint64_t first = 0, second = 0;
    for (const auto& [id, counters] : next.sources) {
      const auto before = prev->sources.find(id);
      if (before == prev->sources.end()) continue;
      first += growth(counters.first, before->second.first);
      second += growth(counters.second, before->second.second);
    }
    // Summed before the division: the same figure as a difference of totals.
    r.first = static_cast<double>(first) / dt;
    r.second = static_cast<double>(second) / dt;
  }
  // Replaced even when the gap was too short to measure, so the next rate starts from this
  // reading.
  prev = std::move(next);
  return r;
}

std::string prettyModel(std::string_view id) {
  if (id.find("MacBookPro") != std::string_view::npos) return "MacBook Pro";
  if (id.find("MacBookAir") != std::string_view::npos) return "MacBook Air";
  if (id.find("Macmini") != std::string_view::npos) return "Mac mini";
  if (id.find("MacStudio") != std::string_view::npos) return "Mac Studio";
  if (id.find("iMac") != std::string_view::npos) return "iMac";
  if (id.starts_with("Mac17,")) return "MacBook Pro";
  return std::string(id);
}

bool appleSilicon(std::int64_t arm64Flag, std::string_view modelId, std::string_view brand) {
  if (arm64Flag == 1) return true;
  // Intel MacBook Pro, Air, mini and Pro identifiers also begin with "Mac".
  if (brand.find("Intel") != std::string_view::npos) return false;
  return modelId.starts_with("Mac");
}

bool thermal(int thermalState) { return thermalState == 2 || thermalState == 3; }

Snapshot snapshot(platform::Platform& p, SampleState& state) {
  Snapshot s;
  s.cpu = cpuSample(p, state.prevCore);
  s.memory = memorySample(p);
  auto [fans, celsius] = fansAndTemp(p);
  const NetCounters net = netSample(p);
  const double now = p.clock->now();
  const Rates netRates = counterRates(state.prevNet, net.sources, now);
  // The disks' counters give rates only; the interfaces' also pick the
  // interface named (the first that carried traffic), and are read anyway.
  const DiskCounters disk = state.once ? DiskCounters{} : diskCumulative(p);
  const Rates diskRates = counterRates(state.prevDisk, disk.sources, now);
  const DiskSpace space = diskSpace(p);
  const std::string modelId = platform::sysctlString(*p.sysctl, platform::sysctlname::kModel);
  const std::string osVersion = platform::sysctlString(*p.sysctl, platform::sysctlname::kOsProductVersion);
  s.gpu = gpuSample(p);

  s.network = wifiDetails(p);
  s.network.downBps = netRates.first;
  s.network.upBps = netRates.second;
  if (s.network.iface.empty()) s.network.iface = net.iface;

  const auto connection = hw::smcOpen(*p.smc);
  s.power = powerSample(p, connection);
  if (connection) p.smc->close(*connection);

  s.host.model = prettyModel(modelId);
  s.host.chip = platform::sysctlString(*p.sysctl, platform::sysctlname::kCpuBrand);
  if (auto distribution = p.processInfo->distributionName())
    s.host.os = std::move(*distribution);  // "macOS" would be false there
  else
    s.host.os = osVersion.empty() ? std::string() : "macOS " + osVersion;
  s.host.uptimeSec = p.processInfo->systemUptime().value_or(0);
  s.host.appleSilicon = appleSilicon(platform::sysctlInt(*p.sysctl, platform::sysctlname::kArm64), modelId, s.host.chip);
  s.temperature = Temperature{celsius, std::nullopt, thermal(p.processInfo->thermalState())};
  s.battery = batterySample(p);
  s.disk = Disk{diskRates.first, diskRates.second, space.freeBytes, space.totalBytes};
  s.fans = std::move(fans);
  return s;
}

}  // namespace pendra::collector
