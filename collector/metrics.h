#pragma once
// The readings as Prometheus metrics: the text format 0.0.4 that the
// server and node_exporter's textfile collector read, and OpenMetrics 1.0.
// Families and their sources are listed in docs/metrics.md.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "collector/metrics_writer.h"
#include "collector/records.h"
#include "collector/samplers.h"
#include "platform/platform.h"

namespace pendra::collector {

// "json", "prometheus" or "openmetrics"; absent for anything else.
std::optional<Format> formatNamed(std::string_view name);

// The Content-Type of an exposition in the format.
std::string_view contentType(Format f);

// The format Prometheus asks for in an Accept header: OpenMetrics when the
// header names it with a weight above that of the text format, else text.
// Media types are matched without regard to case, as HTTP has them.
Format negotiate(std::string_view accept);

struct InterfaceTotals {
  std::string name;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
};

struct SensorTemperature {
  std::string name;
  double celsius = 0;
  // Where the system names them (hwmon): the chip by its device path, the
  // sensor on it ("temp1"), its driver's label. Empty where it does not.
  std::string chip{}, sensor{}, label{};
  std::string chipName{};  // the chip's name as its driver gives it
};

// What the fan records leave out: where the system names the fan, and the
// target and mode its keys give.
struct FanTotals {
  std::int64_t index = 0;
  std::string chip, sensor;      // empty where the system does not name them
  std::optional<double> target;  // rpm
  std::optional<bool> manual;    // under manual control, not the firmware's
  std::optional<double> minimum, maximum;  // rpm, only as the keys give them
  std::string chipName{};                  // the chip's name as its driver gives it
};

// A chip the sensors and fans are placed on, by the name its driver gives it.
struct ChipName {
  std::string chip;  // as the sensors' and fans' `chip`
  std::string name;
};

// The battery's electrics, as its controller reports them.
struct BatteryTotals {
  std::optional<double> volts;
  std::optional<double> watts;   // flowing in or out, whichever way
  std::optional<double> joules;  // energy left
};

// The energy each domain has used, in joules, as the system counts it.
struct EnergyTotals {
  std::optional<double> cpu, gpu, package;
};

struct ProcessEnergy {
  std::int32_t pid = 0;
  std::uint64_t nanojoules = 0;
};

// What a snapshot turns into rates or zeros, read as the kernel keeps it:
// cumulative counters for Prometheus to take rates of, and whether a
// source answered at all, so that an absent reading is an absent series.
struct Totals {
  std::optional<std::vector<platform::ProcessorTimes>> cores;  // the kernel's totals in each mode
  std::optional<std::array<double, 3>> load;
  std::optional<double> uptimeSec;
  bool memory = false;  // page counts and page size were read
  bool swap = false;    // the swap record was read
  std::uint64_t swapTotal = 0, swapFree = 0;  // bytes, from the record where it was read
  std::optional<DiskCounters> disk;
  std::vector<InterfaceTotals> interfaces;  // every interface with link counters, by first name
  std::vector<SensorTemperature> sensors;   // every plausible HID temperature sensor
  std::vector<FanTotals> fans;              // each fan the SMC counts, by index
  std::vector<ChipName> chips;              // every chip of a sensor or fan above that has a name, by chip
  std::optional<BatteryTotals> battery;     // where a battery controller answers
  EnergyTotals energy;                      // the domains the energy report counts
  std::vector<ProcessEnergy> processes;     // filled only when asked for
};

struct EnergyModelState;
// The totals of one sample; the energy counters only with the energy
// report's state, which stays from one sample to the next.
Totals totalsSample(platform::Platform& p, bool processEnergy, EnergyModelState* energy = nullptr);

// Which names the families that node_exporter also writes go by: ours, or
// node_exporter's own (for machines where it does not run; never beside it).
enum class Names { Pendra, Node };

// The name of every family an exposition may hold, as its samples are
// named, in the order they are written.
std::vector<std::string> familyNames(Names names = Names::Pendra);

// The name and labels of samples whose labels change seldom (interfaces,
// sensors, processors), kept from one exposition to the next.
class SampleNames {
 public:
  // The i-th kept text of `family`: `make()` when it was made for another
  // `key` or not at all.
  template <typename Make>
  const std::string& get(const Family& family, std::size_t i, std::string_view key, Make make) {
    std::vector<Named>& list = of(family);
    if (list.size() <= i) list.resize(i + 1);
    Named& n = list[i];
    if (n.text.empty() || n.key != key) {
      n.text = make();
      n.key = key;
    }
    return n.text;
  }

 private:
  struct Named {
    std::string key;
    std::string text;
  };
  std::vector<Named>& of(const Family& family);
  std::vector<std::pair<const Family*, std::vector<Named>>> families_;
};

class MetricsEncoder {
 public:
  explicit MetricsEncoder(Names names = Names::Pendra) : names_(names) {}
  // The exposition of one sample in `f` (Prometheus or OpenMetrics), valid
  // until the next call. Readings that are not finite numbers are left out.
  std::string_view encode(const Snapshot& s, const Totals& t, Format f);

 private:
  std::string buffer_;  // reused by every call
  Names names_;
  SampleNames kept_;
};

}  // namespace pendra::collector
