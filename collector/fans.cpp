// Fans and the processor temperature: fan speeds from the SMC, the
// temperature from the HID sensors, else from the first plausible SMC key.

#include <cmath>
#include <string>

#include "collector/samplers.h"
#include "hw/codecs.h"
#include "hw/smcfans.h"
#include "hw/hid.h"

namespace pendra::collector {
namespace {

using hw::fanKey;
using hw::fanName;
using hw::kDefaultMaxRpm;
using hw::kDefaultMinRpm;

constexpr const char* kTemperatureKeys[] = {"Tp0P", "TC0P", "Ts0P", "Te0F", "Tp09",
                                            "Tp01", "Tp05", "Tp08", "TC0c", "TH0P"};
// Key names hold one digit for the index, and the fan daemon serves no more.
constexpr std::int64_t kMaxFans = 8;

// A reading that is not a finite number would make the whole line unwritable.
std::optional<double> finite(std::optional<double> v) {
  return v && std::isfinite(*v) ? v : std::nullopt;
}

std::int64_t fanCount(platform::SMCTransport& smc, hw::Connection conn) {
  const double reported = hw::smcNumber(smc, conn, "FNum").value_or(0);
  std::int64_t count = 0;
  if (std::isfinite(reported) && reported >= -9223372036854775808.0 && reported < 9223372036854775808.0)
    count = static_cast<std::int64_t>(reported);
  if (count < 1) {
    const bool first = hw::smcNumber(smc, conn, "F0Ac").has_value();
    const bool second = hw::smcNumber(smc, conn, "F1Ac").has_value();
    count = second ? 2 : first ? 1 : 0;
  }
  return count < kMaxFans ? count : kMaxFans;
}

}  // namespace

FansAndTemp fansAndTemp(platform::Platform& p) {
  FansAndTemp out;
  const auto conn = hw::smcOpen(*p.smc);
  if (!conn) {
    out.celsius = hw::hidCelsius(*p.hid);
    return out;
  }
  const std::int64_t count = fanCount(*p.smc, *conn);
  for (std::int64_t i = 0; i < count; ++i) {
    const auto rpm = finite(hw::smcNumber(*p.smc, *conn, fanKey(i, "Ac")));
    if (!rpm) continue;
    const double minRpm = finite(hw::smcNumber(*p.smc, *conn, fanKey(i, "Mn"))).value_or(kDefaultMinRpm);
    const double maxRpm = finite(hw::smcNumber(*p.smc, *conn, fanKey(i, "Mx"))).value_or(kDefaultMaxRpm);
    out.fans.push_back(Fan{fanName(i), *rpm, minRpm, maxRpm, i});
  }
  std::optional<double> smcCelsius;
  for (const char* key : kTemperatureKeys) {
    const auto v = hw::smcNumber(*p.smc, *conn, key);
    if (v && *v > 20 && *v < 120) {
      smcCelsius = v;
      break;
    }
  }
  p.smc->close(*conn);
  const auto hid = hw::hidCelsius(*p.hid);
  out.celsius = hid ? hid : smcCelsius;
  return out;
}

}  // namespace pendra::collector
