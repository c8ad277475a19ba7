/*
 * Works out how many fans there are and describes each from its SMC keys. readFan fetches speed
 * and range through smcNumber and passes each through speedReading, so a NaN, infinite or negative
 * value is treated like a missing key. Each call reads the SMC afresh.
 */
#include "hw/smcfans.h"

#include <cmath>

#include "platform/value.h"

namespace pendra::hw {

using platform::smcFanKey;
namespace fankey = platform::smckey;


std::string fanName(std::int64_t index) {
  if (index == 0) return "Left";
  if (index == 1) return "Right";
  return "Fan " + std::to_string(index + 1);
}

std::optional<double> speedReading(std::optional<double> v) {
  return v && std::isfinite(*v) && *v >= 0 ? v : std::nullopt;
}

int fanCount(platform::SMCTransport& smc, Connection conn) {
  const double v = smcNumber(smc, conn, fankey::kFanCount).value_or(0.0);
  std::int64_t n = 0;
  if (platform::fitsInt64(v)) n = static_cast<std::int64_t>(v);
  if (n < 1) {
    // Fan indexes start at 0, so an answer from fan 1 means 2 fans even if fan 0 is silent.
    const bool first = smcNumber(smc, conn, smcFanKey(0, fankey::kActual)).has_value();
    const bool second = smcNumber(smc, conn, smcFanKey(1, fankey::kActual)).has_value();
    n = second ? 2 : first ? 1 : 0;
  }
  return static_cast<int>(n < kMaxFans ? n : kMaxFans);
}

std::optional<FanReading> readFan(platform::SMCTransport& smc, Connection conn, int index, WithoutSpeed without) {
  const auto rpm = speedReading(smcNumber(smc, conn, smcFanKey(index, fankey::kActual)));
  // Returning before the range is read spares two further key reads.
  if (!rpm && without == WithoutSpeed::LeftOut) return std::nullopt;
  return FanReading{
      .index = index,
      .name = fanName(index),
      .rpm = rpm.value_or(0.0),
      .minRpm = speedReading(smcNumber(smc, conn, smcFanKey(index, fankey::kMinimum))).value_or(kDefaultMinRpm),
      .maxRpm = speedReading(smcNumber(smc, conn, smcFanKey(index, fankey::kMaximum))).value_or(kDefaultMaxRpm),
  };
}

}  // namespace pendra::hw
