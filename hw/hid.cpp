/*
 * Reads the temperatures that HID services report and reduces them to one processor temperature.
 * hidTemperatures opens a client, sets the matching before it copies the services, and keeps the
 * plausible readings; hidCelsius sorts that list by sensor name into processor-class and other
 * readings and returns the hottest of the preferred group. No state outlives a call: each one
 * makes its own client and releases it.
 */
#include "hw/hid.h"

#include <array>
#include <string>
#include <vector>

namespace pendra::hw {
namespace {


// Matched as substrings of a lowercased name, so entries in both lists must be lower case. This
// list is tested first: "PMU tcal" also contains "pmu t" below, yet is dropped.
constexpr std::array<const char*, 3> kExcluded = {"tcal", "battery", "nand"};
constexpr std::array<const char*, 8> kCpuClass = {"pacc", "eacc", "cpu", "soc", "tdie", "die", "mtr temp", "pmu t"};

std::string lowerName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

template <std::size_t N>
bool containsAny(const std::string& name, const std::array<const char*, N>& parts) {
  for (const char* p : parts)
    if (name.find(p) != std::string::npos) return true;
  return false;
}

// Enumeration order decides ties: a later reading wins only when hotter.
std::optional<double> hottest(const std::vector<double>& readings) {
  std::optional<double> best;
  for (double r : readings)
    if (!best || r > *best) best = r;
  return best;
}

}  // namespace

std::vector<HidTemperature> hidTemperatures(platform::HIDEvents& hid) {
  std::vector<HidTemperature> out;
  for (const char* name : platform::kHidFunctions)
    if (!hid.hasFunction(name)) return out;

  const auto client = hid.createClient();
  if (!client) return out;

  platform::Dict matching;
  matching.set(platform::hidmatch::kPrimaryUsagePage, platform::hidmatch::kVendorUsagePage);
  matching.set(platform::hidmatch::kPrimaryUsage, platform::hidmatch::kTemperatureUsage);
  hid.setMatching(*client, matching);

  if (const auto services = hid.copyServices(*client)) {
    for (const auto& service : *services) {
      if (!service || !service->temperature) continue;
      const double celsius = *service->temperature;
      // Written as a negated conjunction so that NaN, which fails both comparisons, is dropped
      // too; exactly 15 or 115 is also out.
      if (!(celsius > kHidMinCelsius && celsius < kHidMaxCelsius)) continue;
      const std::string* text = service->product ? service->product->asText() : nullptr;
      out.push_back(HidTemperature{text != nullptr ? *text : std::string(), celsius, service->chip, service->sensor,
                                   service->label, service->chipName});
    }
  }
  hid.releaseClient(*client);
  return out;
}

std::optional<double> hidCelsius(platform::HIDEvents& hid) {
  std::vector<double> cpuClass, others;
  for (const HidTemperature& t : hidTemperatures(hid)) {
    const std::string name = lowerName(t.name);
    if (containsAny(name, kExcluded)) continue;
    (containsAny(name, kCpuClass) ? cpuClass : others).push_back(t.celsius);
  }
  // The other sensors count only when no processor-class one answered: a processor reading of 40
  // wins over another sensor's 60.
  return hottest(cpuClass.empty() ? others : cpuClass);
}

}  // namespace pendra::hw
