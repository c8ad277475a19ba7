// The families of an exposition, as a table of sections: each section
// writes its families from one sample, and a new family is one more entry
// in the section beside the code that writes it.

#include "collector/metrics.h"

#include <cmath>

namespace pendra::collector {
namespace {

struct Input {
  const Snapshot& s;
  const Totals& t;
  SampleNames& names;
};

struct Section {
  std::vector<const Family*> families;  // in the order written
  void (*write)(Writer&, const Input&);
};

constexpr std::string_view kSmallNumbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

bool finite(double v) { return std::isfinite(v); }
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A small non-negative integer as a label value without formatting.
std::string_view indexText(std::int64_t i, char (&buf)[24]) {
  if (i >= 0 && i < 10) return kSmallNumbers[i];
  return std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

void gaugeIf(Writer& w, const Family& f, const std::optional<double>& v, double scale = 1) {
  if (!finite(v)) return;
  w.family(f);
  w.sample().value(*v * scale);
}

void gaugeIf(Writer& w, const Family& f, const std::optional<std::int64_t>& v) {
  if (!v) return;
  w.family(f);
  w.sample().value(*v);
}

// The name and one label of a sample, kept while the label stays the same.
const std::string& named(const Input& in, const Family& f, std::size_t i, std::string_view key,
                         std::string_view value) {
  return in.names.get(f, i, value, [&] {
    std::string text;
    Writer w(text, Format::Prometheus);
    w.family(f);
    w.skipHeader();
    return std::string(w.sample().label(key, value).nameAndLabels());
  });
}

// --- Host -------------------------------------------------------------------

const Family kHostInfo{"pendra_host", Kind::Info, "", "Identity of the machine."};
const Family kUptime{"pendra_host_uptime_seconds", Kind::Gauge, "seconds",
                     "Time the system has been awake since it started."};

void writeHost(Writer& w, const Input& in) {
  const Host& h = in.s.host;
  w.family(kHostInfo);
  w.sample()
      .label("model", h.model)
      .label("chip", h.chip)
      .label("os", h.os)
      .label("apple_silicon", h.appleSilicon ? "true" : "false")
      .value(std::int64_t{1});
  gaugeIf(w, kUptime, in.t.uptimeSec);
}

// --- Processors -------------------------------------------------------------

const Family kCpuSeconds{"pendra_cpu_seconds", Kind::Counter, "seconds",
                         "Time each logical processor spent in each mode since the system started."};
const Family kCpuCount{"pendra_cpu_logical_processors", Kind::Gauge, "", "Logical processors of each kind."};
const Family kLoad1{"pendra_load1", Kind::Gauge, "", "One-minute load average."};
const Family kLoad5{"pendra_load5", Kind::Gauge, "", "Five-minute load average."};
const Family kLoad15{"pendra_load15", Kind::Gauge, "", "Fifteen-minute load average."};

constexpr std::string_view kModes[platform::kCpuModes] = {"user", "nice", "system", "idle",
                                                          "iowait", "irq", "softirq", "steal"};

void writeCpu(Writer& w, const Input& in) {
  if (!in.t.cores) return;
  w.family(kCpuSeconds);
  static_assert(platform::kTicksPerSecond == 100);
  for (const platform::ProcessorTimes& c : *in.t.cores) {
    for (std::size_t m = 0; m < platform::kCpuModes; ++m) {
      if (!c.ticks[m]) continue;
      // The largest family: each sample's name and labels are made once,
      // a processor's number being its own for as long as it exists.
      const std::string& text = in.names.get(kCpuSeconds, c.number * platform::kCpuModes + m, {}, [&] {
        return kCpuSeconds.sample + "{cpu=\"" + std::to_string(c.number) + "\",mode=\"" + std::string(kModes[m]) +
               "\"}";
      });
      w.sampleAs(text).fixed<100, 2>(*c.ticks[m]);
    }
  }
  w.family(kCpuCount);
  w.sample().label("kind", "performance").value(in.s.cpu.perfCount);
  w.sample().label("kind", "efficiency").value(in.s.cpu.effCount);
}

void writeLoad(Writer& w, const Input& in) {
  if (!in.t.load) return;
  gaugeIf(w, kLoad1, std::optional<double>((*in.t.load)[0]));
  gaugeIf(w, kLoad5, std::optional<double>((*in.t.load)[1]));
  gaugeIf(w, kLoad15, std::optional<double>((*in.t.load)[2]));
}

// --- Temperature ------------------------------------------------------------

const Family kCpuCelsius{"pendra_cpu_temperature_celsius", Kind::Gauge, "celsius", "Processor temperature."};
const Family kSensorCelsius{"pendra_sensor_temperature_celsius", Kind::Gauge, "celsius",
                            "Temperature of each sensor."};
const Family kThrottling{"pendra_thermal_throttling", Kind::Gauge, "",
                         "1 while the system reports a serious or critical thermal state."};

void writeTemperature(Writer& w, const Input& in) {
  gaugeIf(w, kCpuCelsius, in.s.temperature.celsius);
  w.family(kSensorCelsius);
  for (std::size_t i = 0; i < in.t.sensors.size(); ++i) {
    const SensorTemperature& sensor = in.t.sensors[i];
    if (finite(sensor.celsius))
      w.sampleAs(named(in, kSensorCelsius, i, "sensor", sensor.name)).value(sensor.celsius);
  }
  w.family(kThrottling);
  w.sample().value(std::int64_t{in.s.temperature.throttling ? 1 : 0});
}

// --- Memory -----------------------------------------------------------------

const Family kMemory{"pendra_memory_bytes", Kind::Gauge, "bytes", "Physical memory by state."};
const Family kMemoryUsed{"pendra_memory_used_bytes", Kind::Gauge, "bytes",
                         "Physical memory in use: active, wired and compressed."};
const Family kMemoryTotal{"pendra_memory_total_bytes", Kind::Gauge, "bytes", "Installed physical memory."};
const Family kSwapUsed{"pendra_swap_used_bytes", Kind::Gauge, "bytes", "Swap space in use."};

void writeMemory(Writer& w, const Input& in) {
  const Memory& m = in.s.memory;
  if (in.t.memory) {
    w.family(kMemory);
    w.sample().label("state", "active").value(m.activeBytes);
    w.sample().label("state", "wired").value(m.wiredBytes);
    w.sample().label("state", "compressed").value(m.compressedBytes);
    w.sample().label("state", "cached").value(m.cachedBytes);
    w.family(kMemoryUsed);
    w.sample().value(m.usedBytes);
  }
  if (m.totalBytes != 0) {  // no machine has none: the size was not read
    w.family(kMemoryTotal);
    w.sample().value(m.totalBytes);
  }
  if (in.t.swap) {
    w.family(kSwapUsed);
    w.sample().value(m.swapUsedBytes);
  }
}

// --- Graphics processor and power -------------------------------------------

const Family kGpuUse{"pendra_gpu_utilization_ratio", Kind::Gauge, "ratio", "Graphics processor utilisation."};
const Family kGpuCores{"pendra_gpu_cores", Kind::Gauge, "", "Graphics processor cores."};
const Family kPower{"pendra_power_watts", Kind::Gauge, "watts", "Power draw by domain."};

void writeGpu(Writer& w, const Input& in) {
  gaugeIf(w, kGpuUse, in.s.gpu.percent, 0.01);
  gaugeIf(w, kGpuCores, in.s.gpu.cores);
}

void writePower(Writer& w, const Input& in) {
  const Power& p = in.s.power;
  w.family(kPower);
  if (finite(p.watts)) w.sample().label("domain", "system").value(*p.watts);
  if (finite(p.cpuWatts)) w.sample().label("domain", "cpu").value(*p.cpuWatts);
  if (finite(p.gpuWatts)) w.sample().label("domain", "gpu").value(*p.gpuWatts);
}

// --- Disk -------------------------------------------------------------------

const Family kDiskRead{"pendra_disk_read_bytes", Kind::Counter, "bytes", "Bytes read from all disks."};
const Family kDiskWritten{"pendra_disk_written_bytes", Kind::Counter, "bytes", "Bytes written to all disks."};
const Family kFsFree{"pendra_filesystem_free_bytes", Kind::Gauge, "bytes", "Free capacity of the volume."};
const Family kFsSize{"pendra_filesystem_size_bytes", Kind::Gauge, "bytes", "Total capacity of the volume."};

void writeDisk(Writer& w, const Input& in) {
  if (in.t.disk) {
    w.family(kDiskRead);
    w.sample().value(in.t.disk->read);
    w.family(kDiskWritten);
    w.sample().value(in.t.disk->written);
  }
  if (in.s.disk.freeBytes) {
    w.family(kFsFree);
    w.sample().label("mountpoint", "/").value(*in.s.disk.freeBytes);
  }
  if (in.s.disk.totalBytes) {
    w.family(kFsSize);
    w.sample().label("mountpoint", "/").value(*in.s.disk.totalBytes);
  }
}

// --- Network ----------------------------------------------------------------

const Family kNetReceived{"pendra_network_receive_bytes", Kind::Counter, "bytes",
                          "Bytes received on each interface."};
const Family kNetSent{"pendra_network_transmit_bytes", Kind::Counter, "bytes", "Bytes sent on each interface."};
const Family kNetInfo{"pendra_network", Kind::Info, "", "The primary network link."};
const Family kWifiSignal{"pendra_wifi_signal_dbm", Kind::Gauge, "dbm", "Wi-Fi received signal strength."};
const Family kWifiNoise{"pendra_wifi_noise_dbm", Kind::Gauge, "dbm", "Wi-Fi noise level."};
const Family kWifiRate{"pendra_wifi_transmit_bytes_per_second", Kind::Gauge, "bytes_per_second",
                       "Wi-Fi transmit rate."};
const Family kWifiChannel{"pendra_wifi_channel", Kind::Gauge, "", "Wi-Fi channel number."};
const Family kWifiWidth{"pendra_wifi_channel_width_hertz", Kind::Gauge, "hertz", "Wi-Fi channel width."};

void writeNetwork(Writer& w, const Input& in) {
  const std::vector<InterfaceTotals>& interfaces = in.t.interfaces;
  w.family(kNetReceived);
  for (std::size_t i = 0; i < interfaces.size(); ++i)
    w.sampleAs(named(in, kNetReceived, i, "interface", interfaces[i].name)).value(interfaces[i].received);
  w.family(kNetSent);
  for (std::size_t i = 0; i < interfaces.size(); ++i)
    w.sampleAs(named(in, kNetSent, i, "interface", interfaces[i].name)).value(interfaces[i].sent);
  const Network& n = in.s.network;
  if (!n.iface.empty()) {
    w.family(kNetInfo);
    w.sample()
        .label("interface", n.iface)
        .label("kind", n.kind)
        .label("address", n.ip)
        .label("router", n.router)
        .label("ssid", n.ssid)
        .label("band", n.band)
        .label("phy", n.phy)
        .value(std::int64_t{1});
  }
}

void writeWifi(Writer& w, const Input& in) {
  const Network& n = in.s.network;
  gaugeIf(w, kWifiSignal, n.rssi);
  gaugeIf(w, kWifiNoise, n.noise);
  gaugeIf(w, kWifiRate, n.txMbps, 1e6 / 8);
  gaugeIf(w, kWifiChannel, n.channel);
  if (n.channelWidthMHz) {
    w.family(kWifiWidth);
    w.sample().value(*n.channelWidthMHz * std::int64_t{1000000});
  }
}

// --- Battery ----------------------------------------------------------------

const Family kBatteryInfo{"pendra_battery", Kind::Info, "", "The battery's condition."};
const Family kBatteryCharge{"pendra_battery_charge_ratio", Kind::Gauge, "ratio", "Battery charge level."};
const Family kBatteryHealth{"pendra_battery_health_ratio", Kind::Gauge, "ratio",
                            "Battery maximum capacity against its design capacity."};
const Family kBatteryCharging{"pendra_battery_charging", Kind::Gauge, "", "1 while the battery charges."};
const Family kBatteryCycles{"pendra_battery_cycles", Kind::Gauge, "", "Battery charge cycles."};

void writeBattery(Writer& w, const Input& in) {
  if (!in.s.battery) return;
  const Battery& b = *in.s.battery;
  w.family(kBatteryInfo);
  w.sample().label("condition", b.condition).value(std::int64_t{1});
  if (b.charge) gaugeIf(w, kBatteryCharge, std::optional<double>(static_cast<double>(*b.charge)), 0.01);
  if (b.health) gaugeIf(w, kBatteryHealth, std::optional<double>(static_cast<double>(*b.health)), 0.01);
  w.family(kBatteryCharging);
  w.sample().value(std::int64_t{b.charging ? 1 : 0});
  gaugeIf(w, kBatteryCycles, b.cycles);
}

// --- Fans -------------------------------------------------------------------

const Family kFanSpeed{"pendra_fan_speed_rpm", Kind::Gauge, "rpm", "Current fan speed."};
const Family kFanMin{"pendra_fan_min_speed_rpm", Kind::Gauge, "rpm", "Lowest fan speed."};
const Family kFanMax{"pendra_fan_max_speed_rpm", Kind::Gauge, "rpm", "Highest fan speed."};

void writeFans(Writer& w, const Input& in) {
  char index[24];
  const std::pair<const Family*, double Fan::*> families[] = {
      {&kFanSpeed, &Fan::rpm}, {&kFanMin, &Fan::minRpm}, {&kFanMax, &Fan::maxRpm}};
  for (const auto& [family, field] : families) {
    w.family(*family);
    for (const Fan& fan : in.s.fans) {
      if (finite(fan.*field))
        w.sample().label("fan", indexText(fan.index, index)).label("name", fan.name).value(fan.*field);
    }
  }
}

// --- Processes --------------------------------------------------------------

const Family kProcessEnergy{"pendra_process_energy_joules", Kind::Counter, "joules",
                            "Energy each process has used."};

void writeProcesses(Writer& w, const Input& in) {
  char index[24];
  w.family(kProcessEnergy);
  for (const ProcessEnergy& e : in.t.processes)
    w.sample().label("pid", indexText(e.pid, index)).fixed<1000000000, 9>(e.nanojoules);  // as joules
}

const Section kSections[] = {
    {{&kHostInfo, &kUptime}, writeHost},
    {{&kCpuSeconds, &kCpuCount}, writeCpu},
    {{&kLoad1, &kLoad5, &kLoad15}, writeLoad},
    {{&kCpuCelsius, &kSensorCelsius, &kThrottling}, writeTemperature},
    {{&kMemory, &kMemoryUsed, &kMemoryTotal, &kSwapUsed}, writeMemory},
    {{&kGpuUse, &kGpuCores}, writeGpu},
    {{&kPower}, writePower},
    {{&kDiskRead, &kDiskWritten, &kFsFree, &kFsSize}, writeDisk},
    {{&kNetReceived, &kNetSent, &kNetInfo}, writeNetwork},
    {{&kWifiSignal, &kWifiNoise, &kWifiRate, &kWifiChannel, &kWifiWidth}, writeWifi},
    {{&kBatteryInfo, &kBatteryCharge, &kBatteryHealth, &kBatteryCharging, &kBatteryCycles}, writeBattery},
    {{&kFanSpeed, &kFanMin, &kFanMax}, writeFans},
    {{&kProcessEnergy}, writeProcesses},
};

}  // namespace

std::vector<SampleNames::Named>& SampleNames::of(const Family& family) {
  for (auto& [f, list] : families_)
    if (f == &family) return list;
  return families_.emplace_back(&family, std::vector<Named>()).second;
}

std::vector<std::string> familyNames() {
  std::vector<std::string> out;
  for (const Section& section : kSections)
    for (const Family* f : section.families) out.push_back(f->sample);
  return out;
}

std::string_view MetricsEncoder::encode(const Snapshot& s, const Totals& t, Format f) {
  Writer w(buffer_, f);
  const Input in{s, t, names_};
  for (const Section& section : kSections) section.write(w, in);
  return std::string_view(buffer_.data(), w.finish());
}

}  // namespace pendra::collector
