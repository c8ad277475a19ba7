// Fans and the processor temperature: fan speeds from the SMC, the
// temperature from the HID sensors, else from the first plausible SMC key.

#include <string>

#include "collector/samplers.h"
#include "hw/codecs.h"
#include "hw/smcfans.h"
#include "hw/hid.h"

namespace pendra::collector {
namespace {

constexpr const char* kTemperatureKeys[] = {"Tp0P", "TC0P", "Ts0P", "Te0F", "Tp09",
                                            "Tp01", "Tp05", "Tp08", "TC0c", "TH0P"};

}  // namespace

FansAndTemp fansAndTemp(platform::Platform& p) {
  FansAndTemp out;
  const auto conn = hw::smcOpen(*p.smc);
  if (!conn) {
    out.celsius = hw::hidCelsius(*p.hid);
    return out;
  }
  const int count = hw::fanCount(*p.smc, *conn);
  for (int i = 0; i < count; ++i) {
    auto fan = hw::readFan(*p.smc, *conn, i, hw::WithoutSpeed::LeftOut);
    if (fan) out.fans.push_back(Fan{std::move(fan->name), fan->rpm, fan->minRpm, fan->maxRpm, fan->index});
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
