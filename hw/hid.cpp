#include "hw/hid.h"

#include <array>
#include <string>
#include <vector>

namespace pendra::hw {
namespace {


constexpr std::array<const char*, 3> kExcluded = {"tcal", "battery", "nand"};
constexpr std::array<const char*, 8> kCpuClass = {"pacc", "eacc", "cpu", "soc", "tdie", "die", "mtr temp", "pmu t"};

std::string lowerName(const std::optional<platform::Value>& product) {
  const std::string* text = product ? product->asText() : nullptr;
  if (text == nullptr) return {};
  std::string out = *text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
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

std::optional<double> hidCelsius(platform::HIDEvents& hid) {
  for (const char* name : platform::kHidFunctions)
    if (!hid.hasFunction(name)) return std::nullopt;

  const auto client = hid.createClient();
  if (!client) return std::nullopt;

  platform::Dict matching;
  matching.set(platform::hidmatch::kPrimaryUsagePage, platform::hidmatch::kVendorUsagePage);
  matching.set(platform::hidmatch::kPrimaryUsage, platform::hidmatch::kTemperatureUsage);
  hid.setMatching(*client, matching);

  const auto services = hid.copyServices(*client);
  if (!services) {
    hid.releaseClient(*client);
    return std::nullopt;
  }

  std::vector<double> cpuClass, others;
  for (const auto& service : *services) {
    if (!service) continue;
    const std::string name = lowerName(service->product);
    if (!service->temperature) continue;
    const double celsius = *service->temperature;
    if (!(celsius > 15 && celsius < 115)) continue;
    if (containsAny(name, kExcluded)) continue;
    (containsAny(name, kCpuClass) ? cpuClass : others).push_back(celsius);
  }
  hid.releaseClient(*client);

  return hottest(cpuClass.empty() ? others : cpuClass);
}

}  // namespace pendra::hw
