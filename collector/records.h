/*
 * Plain value types without behaviour: snapshot() gathers the parts from the samplers, adds the
 * rates it computes itself, and Sampling passes the finished Snapshot to an encoder. A number that
 * defaults to zero cannot tell a missing reading from a real zero, which is why the metrics path
 * reads a Totals beside it. An optional keeps that difference.
 */
#pragma once
// One sample of the machine. Field names are the JSON keys of a snapshot
// line (docs/snapshot.md); absent optionals are left out of the line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pendra::collector {

struct Host {
  std::string model;
  std::string chip;
  std::string os;
  double uptimeSec = 0;
  bool appleSilicon = false;
};

struct CPU {
  double percent = 0;
  double user = 0;
  double sys = 0;
  double load = 0;
  std::vector<double> cores;
  std::int64_t perfCount = 0;
  std::int64_t effCount = 0;
};

struct Temperature {
  std::optional<double> celsius;
  std::optional<double> peak1h;
  bool throttling = false;
};

struct Memory {
  std::uint64_t usedBytes = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t cachedBytes = 0;
  std::uint64_t swapUsedBytes = 0;
  std::uint64_t activeBytes = 0;
  std::uint64_t wiredBytes = 0;
  std::uint64_t compressedBytes = 0;
};

struct GPU {
  std::optional<double> percent;
  std::optional<std::int64_t> cores;
  std::optional<double> peak1h;
};

// Without an SMC connection only watts can be set, from the battery's discharge. With one, watts
// may be the sum of the other two, so adding all three would count power twice.
struct Power {
  std::optional<double> watts;
  std::optional<double> cpuWatts;
  std::optional<double> gpuWatts;
};

struct Disk {
  double readBps = 0;
  double writeBps = 0;
  std::optional<std::uint64_t> freeBytes;
  std::optional<std::uint64_t> totalBytes;
};

struct Network {
  double downBps = 0;
  double upBps = 0;
  // The Wi-Fi reading's interface if it gave one, else the first counted interface that has
  // received bytes; the rates cover every counted interface, not just this one.
  std::string iface;
  std::string ssid;
  std::string kind;
  std::string ip;
  std::string router;
  std::optional<std::int64_t> rssi;
  std::optional<std::int64_t> noise;
  std::optional<double> txMbps;
  std::optional<std::int64_t> channel;
  std::optional<std::int64_t> channelWidthMHz;
  std::string band;
  std::string phy;
};

struct Battery {
  std::optional<std::int64_t> health;
  std::optional<std::int64_t> charge;
  bool charging = false;
  std::optional<std::int64_t> cycles;
  std::string condition;
};

struct Fan {
  std::string name;
  double rpm = 0;
  double minRpm = 0;
  double maxRpm = 0;
  std::int64_t index = 0;
};

struct Snapshot {
  Host host;
  CPU cpu;
  Temperature temperature;
  Memory memory;
  GPU gpu;
  Power power;
  Disk disk;
  Network network;
  std::optional<Battery> battery;
  std::vector<Fan> fans;
};

}  // namespace pendra::collector
