#pragma once
// The readings as Prometheus metrics: the text format 0.0.4 that the
// server and node_exporter's textfile collector read, and OpenMetrics 1.0.
// Families and their sources are listed in docs/metrics.md.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/records.h"
#include "collector/samplers.h"
#include "platform/platform.h"

namespace pendra::collector {

enum class Format { Json, Prometheus, OpenMetrics };

// "json", "prometheus" or "openmetrics"; absent for anything else.
std::optional<Format> formatNamed(std::string_view name);

// The Content-Type of an exposition in the format.
std::string_view contentType(Format f);

// The format Prometheus asks for in an Accept header: OpenMetrics when the
// header names it with a weight above that of the text format, else text.
Format negotiate(std::string_view accept);

struct InterfaceTotals {
  std::string name;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

struct SensorTemperature {
  std::string name;
  double celsius = 0;
};

struct ProcessEnergy {
  std::int32_t pid = 0;
  std::uint64_t nanojoules = 0;
};

// What a snapshot turns into rates or zeros, read as the kernel keeps it:
// cumulative counters for Prometheus to take rates of, and whether a
// source answered at all, so that an absent reading is an absent series.
struct Totals {
  std::optional<std::vector<platform::CoreTicks>> cores;
  std::optional<std::array<double, 3>> load;
  std::optional<double> uptimeSec;
  bool memory = false;  // page counts and page size were read
  bool swap = false;    // the swap record was read
  std::optional<DiskCounters> disk;
  std::vector<InterfaceTotals> interfaces;  // every interface with link counters, by first name
  std::vector<SensorTemperature> sensors;   // every plausible HID temperature sensor
  std::vector<ProcessEnergy> processes;     // filled only when asked for
};

Totals totalsSample(platform::Platform& p, bool processEnergy);

class MetricsEncoder {
 public:
  // The exposition of one sample in `f` (Prometheus or OpenMetrics), valid
  // until the next call. Readings that are not finite numbers are left out.
  std::string_view encode(const Snapshot& s, const Totals& t, Format f);

 private:
  struct Named {
    std::string value;  // the label's value as given
    std::string text;   // the sample's name and labels
  };
  // The name and labels of the i-th sample of a family with one label,
  // kept in `cache` (0 to 2) while the value stays the same.
  const std::string& named(std::size_t cache, std::size_t i, const void* family, std::string_view key,
                           std::string_view value);

  std::string buffer_;                   // reused by every call
  std::vector<std::string> cpuSamples_;  // name and labels of each processor's samples
  std::vector<Named> named_[3];
};

}  // namespace pendra::collector
