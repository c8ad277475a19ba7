#pragma once
// Every sampler the snapshot calls. Each reads the machine through the
// platform seam; only the CPU sampler keeps state, in SampleState.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collector/records.h"
#include "collector/state.h"
#include "platform/platform.h"

namespace pendra::collector {

// Totals over every counted source, and each source's own counters (the
// rates are measured per source).
struct NetCounters {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  std::string iface;
  std::vector<SourceCounters> sources;  // each interface: received, sent
};

struct DiskCounters {
  std::uint64_t read = 0;
  std::uint64_t written = 0;
  std::vector<SourceCounters> sources;  // each block-storage driver: read, written
};

struct DiskSpace {
  std::optional<std::uint64_t> freeBytes;
  std::optional<std::uint64_t> totalBytes;
};

struct FansAndTemp {
  std::vector<Fan> fans;
  std::optional<double> celsius;
};

CPU cpuSample(platform::Platform& p, std::vector<CoreSample>& prevCore);  // cpu.cpp
Memory memorySample(platform::Platform& p);                                // memory.cpp
DiskCounters diskCumulative(platform::Platform& p);                        // disk.cpp
DiskSpace diskSpace(platform::Platform& p);                                // disk.cpp
NetCounters netSample(platform::Platform& p);                              // network.cpp
Network wifiDetails(platform::Platform& p);                                // wifi.cpp
std::string phyLabel(std::int64_t mode);                                   // wifi.cpp
FansAndTemp fansAndTemp(platform::Platform& p);                            // fans.cpp
GPU gpuSample(platform::Platform& p);                                      // gpu.cpp
Power powerSample(platform::Platform& p, std::optional<std::uint32_t> smcConnection);  // power.cpp
std::optional<Battery> batterySample(platform::Platform& p);               // battery.cpp

// Watts drawn from the battery; absent unless running on it and plausible.
std::optional<double> batteryDischargeWatts(platform::Platform& p);  // battery.cpp
// A signed milli-unit reading; a huge unsigned value is a negative one.
std::optional<double> signedMilli(const platform::Value* v);         // battery.cpp
// Any number as a double; absent for anything else.
std::optional<double> cfNumber(const platform::Value* v);            // battery.cpp
// Utilisation in percent from a performance-statistics dictionary.
std::optional<double> gpuStats(const platform::Dict& stats);         // gpu.cpp
// One entry and, to depth 5, the entries below it; fills what is absent.
void gpuFromEntry(platform::Registry& registry, platform::EntryId entry, int depth, std::optional<double>& percent,
                  std::optional<std::int64_t>& cores);                // gpu.cpp

}  // namespace pendra::collector
