// The families of an exposition, as a table of sections: each section
// writes its families from one sample, and a new family is one more entry
// in the section beside the code that writes it.

#include "collector/metrics.h"

#include <array>
#include <cmath>

namespace pendra::collector {
namespace {

// Turns one Snapshot and its Totals into exposition text. MetricsEncoder::encode binds both, with
// the sample names kept from earlier calls, into an Input and hands it with a single Writer to the
// sections of kSections in table order, leaving out those that belong to the other name set. A
// section opens a family on the Writer, then adds its samples before opening the next. familyNames
// walks the same table with the same filter but reads no sample. Input holds only references, so
// it must not outlive the call that made it.
struct Input {
  const Snapshot& s;
  const Totals& t;
  SampleNames& kept;
};

// Which names a section's families go by: both sets, or only ours or only
// node_exporter's, for the families that node_exporter writes too.
enum class For { Both, Pendra, Node };

// Nothing checks `families` against what `write` emits, and familyNames reports from the list
// alone. A family added to a writer but not listed here would be exposed without being announced,
// so change the two together and keep them in the same order.
struct Section {
  std::vector<const Family*> families;  // in the order written
  void (*write)(Writer&, const Input&);
  For names = For::Both;
};

constexpr std::string_view kSmallNumbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

bool finite(double v) { return std::isfinite(v); }
// An empty optional counts as not finite, so one test covers both a missing reading and a NaN or
// infinity, and the caller may dereference after it.
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A small non-negative integer as a label value without formatting.
std::string_view indexText(std::int64_t i, char (&buf)[24]) {
  // For 0 to 9 the view is of static text. For anything else, negative numbers included, it points
  // into `buf`, so it lasts only as long as `buf` and changes when `buf` is used again. The
  // longest 64-bit value takes 20 characters, so 24 are enough and the conversion cannot run out
  // of room.
  if (i >= 0 && i < 10) return kSmallNumbers[i];
  return std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

// Returns before the family is opened, so an absent reading leaves out the whole family instead of
// showing a zero. `scale` converts to the family's unit: 45 percent with a scale of 0.01 is
// written as 0.45.
void gaugeIf(Writer& w, const Family& f, const std::optional<double>& v, double scale = 1) {
  if (!finite(v)) return;
  w.family(f);
  w.sample().value(*v * scale);
}

// Keeps whole numbers out of floating point and needs no finiteness test. It takes no scale, so a
// call that passes one always goes to the overload above.
void gaugeIf(Writer& w, const Family& f, const std::optional<std::int64_t>& v) {
  if (!v) return;
  w.family(f);
  w.sample().value(*v);
}

// The name and one label of a sample, kept while the label stays the same.
const std::string& named(const Input& in, const Family& f, std::size_t i, std::string_view key,
                         std::string_view value) {
  // Slot `i` of the family is remade only when it is empty or `value` differs from the one it was
  // made for. Neither `key` nor the output format is part of that comparison, so a family must use
  // the same label key on each call, and the kept text serves both formats. The scratch Writer
  // fills a local string, hence the copy on return. Use the returned reference at once: a later
  // lookup in the same family may grow its list and move the text.
  return in.kept.get(f, i, value, [&] {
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

// An info family has the constant value 1 and carries its facts in the labels, so a changed label,
// such as a new system version, starts a new series.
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

// The position is the index into ProcessorTimes::ticks, so the order here must follow the
// platform's order of modes.
constexpr std::string_view kModes[platform::kCpuModes] = {"user", "nice", "system", "idle",
                                                          "iowait", "irq", "softirq", "steal"};

// node_exporter's name and labels for the same counters.
const Family kNodeCpuSeconds{"node_cpu_seconds", Kind::Counter, "seconds",
                             "Seconds the CPUs spent in each mode."};

// Serves both name sets, which differ only in the family passed. It reads nothing of the totals
// but `cores`, which writeNodeCpu relies on.
void cpuSeconds(Writer& w, const Input& in, const Family& f) {
  if (!in.t.cores) return;
  w.family(f);
  // The divisor in fixed<100, 2> below is written out as a literal. If the tick rate changed, this
  // would stop the build before the seconds came out wrong.
  static_assert(platform::kTicksPerSecond == 100);
  for (const platform::ProcessorTimes& c : *in.t.cores) {
    for (std::size_t m = 0; m < platform::kCpuModes; ++m) {
      // A mode the kernel did not report gets no sample, which is different from a mode with zero
      // ticks.
      if (!c.ticks[m]) continue;
      // The largest family: each sample's name and labels are made once,
      // a processor's number being its own for as long as it exists.
      const std::string& text = in.kept.get(f, c.number * platform::kCpuModes + m, {}, [&] {
        // The slot comes from the processor's own number, not its place in the list, so a
        // processor going offline does not shift the others: with eight modes, processor 3 in mode
        // 2 is slot 26. The key is empty because the slot alone fixes the text. The labels are
        // joined by hand, which works because digits and the mode names need no escaping.
        return f.text().sample + "{cpu=\"" + std::to_string(c.number) + "\",mode=\"" + std::string(kModes[m]) + "\"}";
      });
      // Ticks are hundredths of a second, so 12345 ticks are written as 123.45.
      w.sampleAs(text).fixed<100, 2>(*c.ticks[m]);
    }
  }
}

void writeCpu(Writer& w, const Input& in) { cpuSeconds(w, in, kCpuSeconds); }

// node_exporter gives every processor every mode that any of them has,
// 0 where a line of /proc/stat stops short.
void writeNodeCpu(Writer& w, const Input& in) {
  if (!in.t.cores) return;
  // The first pass finds the modes that at least one processor reports; the second fills the gaps
  // in a copy, as the sample itself is const. If processor 0 has steal and processor 1 does not,
  // processor 1 gets steal 0. A mode that no processor reports stays absent.
  std::array<bool, platform::kCpuModes> any{};
  for (const platform::ProcessorTimes& c : *in.t.cores)
    for (std::size_t m = 0; m < platform::kCpuModes; ++m) any[m] = any[m] || c.ticks[m].has_value();
  std::vector<platform::ProcessorTimes> filled = *in.t.cores;
  for (platform::ProcessorTimes& c : filled)
    for (std::size_t m = 0; m < platform::kCpuModes; ++m)
      if (any[m] && !c.ticks[m]) c.ticks[m] = 0;
  Totals t;
  t.cores = std::move(filled);
  // The temporary Totals carries only the filled processors, while `in.kept` is passed through so
  // that the names still last from one exposition to the next.
  cpuSeconds(w, Input{in.s, t, in.kept}, kNodeCpuSeconds);
}

void writeCpuCount(Writer& w, const Input& in) {
  // The counts come from the snapshot, but the totals tell whether the processors were read at
  // all; without them no count is written.
  if (!in.t.cores) return;
  w.family(kCpuCount);
  w.sample().label("kind", "performance").value(in.s.cpu.perfCount);
  w.sample().label("kind", "efficiency").value(in.s.cpu.effCount);
}

void writeLoad(Writer& w, const Input& in) {
  if (!in.t.load) return;
  // The explicit optional<double> is needed: a plain double converts equally well to either
  // gaugeIf overload, and the call would be ambiguous.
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

// The throttling state is written on each exposition, as 0 or 1, while the temperature family is
// left out when there is no reading.
void writeTemperature(Writer& w, const Input& in) {
  gaugeIf(w, kCpuCelsius, in.s.temperature.celsius);
  w.family(kThrottling);
  w.sample().value(std::int64_t{in.s.temperature.throttling ? 1 : 0});
}

// The name and the chip and sensor labels of a sample, kept while they stay
// the same; `name` is left out when empty.
const std::string& placed(const Input& in, const Family& f, std::size_t i, std::string_view chip,
                          std::string_view sensor, std::string_view nameKey, std::string_view name) {
  std::string key;
  // The NUL bytes keep the parts apart: without them chip "ab" with sensor "c" and chip "a" with
  // sensor "bc" would give the same key, and a slot could keep the wrong labels. `name` is part of
  // the key, but `nameKey` is not, so a family must pair its names with one label key.
  key.append(chip).append(1, '\0').append(sensor).append(1, '\0').append(name);
  return in.kept.get(f, i, key, [&] {
    std::string text;
    Writer w(text, Format::Prometheus);
    w.family(f);
    w.skipHeader();
    w.sample().label("chip", chip).label("sensor", sensor);
    if (!name.empty()) w.label(nameKey, name);
    return std::string(w.nameAndLabels());
  });
}

// Sensors the system places on a chip (hwmon) carry node_exporter's chip
// and sensor labels and their name; the others (the HID event system's)
// their name as the sensor.
void writeSensors(Writer& w, const Input& in) {
  w.family(kSensorCelsius);
  for (std::size_t i = 0; i < in.t.sensors.size(); ++i) {
    const SensorTemperature& t = in.t.sensors[i];
    // Skipping a sensor does not renumber the rest: `i` is the place in the full list, so one bad
    // reading does not make the later sensors' kept names be rebuilt.
    if (!finite(t.celsius)) continue;
    // Both helpers use the same slots of this family. Their keys still differ, since placed() puts
    // NUL bytes in its key and a bare sensor name has none, so a slot that passes from one kind of
    // sensor to the other is remade.
    if (t.chip.empty()) w.sampleAs(named(in, kSensorCelsius, i, "sensor", t.name)).value(t.celsius);
    else w.sampleAs(placed(in, kSensorCelsius, i, t.chip, t.sensor, "name", t.name)).value(t.celsius);
  }
}

const Family kNodeTemp{"node_hwmon_temp_celsius", Kind::Gauge, "celsius", "Hardware monitor for temperature (input)"};
const Family kNodeSensorLabel{"node_hwmon_sensor_label", Kind::Gauge, "", "Label for given chip and sensor"};

// A sensor outside hwmon goes by the chip "hid", as node_exporter would
// have to name the HID event system's sensors if it read them.
void writeNodeSensors(Writer& w, const Input& in) {
  w.family(kNodeTemp);
  for (std::size_t i = 0; i < in.t.sensors.size(); ++i) {
    const SensorTemperature& t = in.t.sensors[i];
    if (!finite(t.celsius)) continue;
    if (t.chip.empty()) w.sampleAs(placed(in, kNodeTemp, i, "hid", t.name, {}, {})).value(t.celsius);
    else w.sampleAs(placed(in, kNodeTemp, i, t.chip, t.sensor, {}, {})).value(t.celsius);
  }
  // A second loop, because the samples of one family must stand together in the exposition. It
  // does not look at the temperature, so a sensor keeps its label even while its reading is not
  // finite.
  w.family(kNodeSensorLabel);
  for (std::size_t i = 0; i < in.t.sensors.size(); ++i) {
    const SensorTemperature& t = in.t.sensors[i];
    if (!t.chip.empty() && !t.label.empty())
      w.sampleAs(placed(in, kNodeSensorLabel, i, t.chip, t.sensor, "label", t.label)).value(std::int64_t{1});
  }
}

// Each chip's name as its driver gives it, for the chip labels above and
// the fans' below, which name the chip by its device.
const Family kChipInfo{"pendra_sensor_chip", Kind::Info, "", "Name of each chip that sensors and fans are on."};
const Family kNodeChipNames{"node_hwmon_chip_names", Kind::Gauge, "", "Annotation metric for human-readable chip names"};

void chipNames(Writer& w, const Input& in, const Family& f) {
  w.family(f);
  for (std::size_t i = 0; i < in.t.chips.size(); ++i) {
    const ChipName& c = in.t.chips[i];
    // Either part changing remakes the text, so a chip that takes over another's slot, or a driver
    // that reports a new name, does not inherit old labels.
    const std::string& text = in.kept.get(f, i, c.chip + '\0' + c.name, [&] {
      std::string out;
      Writer named(out, Format::Prometheus);
      named.family(f);
      named.skipHeader();
      return std::string(named.sample().label("chip", c.chip).label("chip_name", c.name).nameAndLabels());
    });
    w.sampleAs(text).value(std::int64_t{1});
  }
}

void writeChips(Writer& w, const Input& in) { chipNames(w, in, kChipInfo); }
void writeNodeChips(Writer& w, const Input& in) { chipNames(w, in, kNodeChipNames); }

// --- Memory -----------------------------------------------------------------

const Family kMemory{"pendra_memory_bytes", Kind::Gauge, "bytes", "Physical memory by state."};
const Family kMemoryUsed{"pendra_memory_used_bytes", Kind::Gauge, "bytes",
                         "Physical memory in use: active, wired and compressed."};
const Family kMemoryTotal{"pendra_memory_total_bytes", Kind::Gauge, "bytes", "Installed physical memory."};
const Family kSwapUsed{"pendra_swap_used_bytes", Kind::Gauge, "bytes", "Swap space in use."};

void writeMemoryStates(Writer& w, const Input& in) {
  const Memory& m = in.s.memory;
  // memorySample leaves the byte counts at zero when the page counts or the page size could not be
  // read. This flag is what tells that apart from real figures.
  if (!in.t.memory) return;
  w.family(kMemory);
  w.sample().label("state", "active").value(m.activeBytes);
  w.sample().label("state", "wired").value(m.wiredBytes);
  w.sample().label("state", "compressed").value(m.compressedBytes);
  w.sample().label("state", "cached").value(m.cachedBytes);
}

void writeMemory(Writer& w, const Input& in) {
  const Memory& m = in.s.memory;
  if (in.t.memory) {
    w.family(kMemoryUsed);
    w.sample().value(m.usedBytes);
  }
  if (m.totalBytes != 0) {  // no machine has none: the size was not read
    w.family(kMemoryTotal);
    w.sample().value(m.totalBytes);
  }
  // The swap figure is zero both when no swap is in use and when the record could not be read, so
  // the flag decides, not the value. A true zero is still written.
  if (in.t.swap) {
    w.family(kSwapUsed);
    w.sample().value(m.swapUsedBytes);
  }
}

// The fields of /proc/meminfo that dashboards read (memory in use as the
// total less what is available, swap in use as its total less what is
// free), from the same readings on any system.
const Family kNodeMemTotal{"node_memory_MemTotal_bytes", Kind::Gauge, "bytes", "Memory information field MemTotal_bytes."};
const Family kNodeMemAvailable{"node_memory_MemAvailable_bytes", Kind::Gauge, "bytes",
                               "Memory information field MemAvailable_bytes."};
const Family kNodeSwapTotal{"node_memory_SwapTotal_bytes", Kind::Gauge, "bytes", "Memory information field SwapTotal_bytes."};
const Family kNodeSwapFree{"node_memory_SwapFree_bytes", Kind::Gauge, "bytes", "Memory information field SwapFree_bytes."};

void writeNodeMemory(Writer& w, const Input& in) {
  const Memory& m = in.s.memory;
  // This return covers the swap families below as well, so without a total size the section writes
  // nothing.
  if (m.totalBytes == 0) return;  // no machine has none: the size was not read
  w.family(kNodeMemTotal);
  w.sample().value(m.totalBytes);
  // The total and the page counts are read separately, so the used figure may come out above the
  // total; the test keeps the subtraction from going below zero. With 16 GiB in total and 10 GiB
  // used, 6 GiB is available.
  if (in.t.memory && m.usedBytes <= m.totalBytes) {
    w.family(kNodeMemAvailable);
    w.sample().value(m.totalBytes - m.usedBytes);
  }
  if (in.t.swap) {
    w.family(kNodeSwapTotal);
    w.sample().value(in.t.swapTotal);
    w.family(kNodeSwapFree);
    w.sample().value(in.t.swapFree);
  }
}

// --- Graphics processor and power -------------------------------------------

const Family kGpuUse{"pendra_gpu_utilization_ratio", Kind::Gauge, "ratio", "Graphics processor utilisation."};
const Family kGpuCores{"pendra_gpu_cores", Kind::Gauge, "", "Graphics processor cores."};
const Family kPower{"pendra_power_watts", Kind::Gauge, "watts", "Power draw by domain."};

const Family kEnergy{"pendra_energy_joules", Kind::Counter, "joules", "Energy used by domain since the system started."};

// These are running totals already in joules, so they are written unscaled. Each domain is tested
// on its own, and one that the system does not count has no sample.
void writeEnergy(Writer& w, const Input& in) {
  const EnergyTotals& e = in.t.energy;
  w.family(kEnergy);
  if (finite(e.package)) w.sample().label("domain", "package").value(*e.package);
  if (finite(e.cpu)) w.sample().label("domain", "cpu").value(*e.cpu);
  if (finite(e.gpu)) w.sample().label("domain", "gpu").value(*e.gpu);
}

void writeGpu(Writer& w, const Input& in) {
  // The snapshot holds a percentage and the family is a ratio: 37 becomes 0.37.
  gaugeIf(w, kGpuUse, in.s.gpu.percent, 0.01);
  gaugeIf(w, kGpuCores, in.s.gpu.cores);
}

// These are the snapshot's momentary figures, unlike the counters of writeEnergy, and the label
// for the whole is "system" here but "package" there.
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
  // The byte counters come from the totals as a pair, and the capacities from the snapshot one by
  // one, so either source can be missing without hiding the other.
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
  // Received and sent are written in two passes to keep each family's samples together. Names are
  // kept by place in the list: if the first interface disappears, the others move up a slot, their
  // names no longer match the kept keys, and the texts are remade.
  const std::vector<InterfaceTotals>& interfaces = in.t.interfaces;
  w.family(kNetReceived);
  for (std::size_t i = 0; i < interfaces.size(); ++i)
    w.sampleAs(named(in, kNetReceived, i, "interface", interfaces[i].name)).value(interfaces[i].received);
  w.family(kNetSent);
  for (std::size_t i = 0; i < interfaces.size(); ++i)
    w.sampleAs(named(in, kNetSent, i, "interface", interfaces[i].name)).value(interfaces[i].sent);
  const Network& n = in.s.network;
  // An empty interface name means there is no primary link to describe; the per-interface counters
  // above are written regardless.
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
  // Megabits per second become bytes per second: 866 is written as 866 * 125000 = 108250000.
  gaugeIf(w, kWifiRate, n.txMbps, 1e6 / 8);
  gaugeIf(w, kWifiChannel, n.channel);
  if (n.channelWidthMHz) {
    w.family(kWifiWidth);
    // The 64-bit factor makes the product 64-bit even if the field is narrower; a width of 80 MHz
    // gives 80000000.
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

const Family kBatteryVolts{"pendra_battery_voltage_volts", Kind::Gauge, "volts", "Battery voltage."};
const Family kBatteryWatts{"pendra_battery_power_watts", Kind::Gauge, "watts",
                           "Power flowing into or out of the battery."};
const Family kBatteryJoules{"pendra_battery_energy_joules", Kind::Gauge, "joules", "Energy left in the battery."};

void writeBattery(Writer& w, const Input& in) {
  // The battery in the snapshot governs the whole section: without it the controller's figures in
  // the totals are not written either.
  if (!in.s.battery) return;
  const Battery& b = *in.s.battery;
  w.family(kBatteryInfo);
  w.sample().label("condition", b.condition).value(std::int64_t{1});
  // The test must come first because the argument dereferences the optional before gaugeIf could
  // look at it. A charge of 87 is written as 0.87.
  if (b.charge) gaugeIf(w, kBatteryCharge, std::optional<double>(static_cast<double>(*b.charge)), 0.01);
  if (b.health) gaugeIf(w, kBatteryHealth, std::optional<double>(static_cast<double>(*b.health)), 0.01);
  w.family(kBatteryCharging);
  w.sample().value(std::int64_t{b.charging ? 1 : 0});
  gaugeIf(w, kBatteryCycles, b.cycles);
  // The electrics come from the battery controller, which may not answer even when there is a
  // battery, and each of its three figures may be missing on its own.
  if (in.t.battery) {
    gaugeIf(w, kBatteryVolts, in.t.battery->volts);
    gaugeIf(w, kBatteryWatts, in.t.battery->watts);
    gaugeIf(w, kBatteryJoules, in.t.battery->joules);
  }
}

// --- Fans -------------------------------------------------------------------

const Family kFanSpeed{"pendra_fan_speed_rpm", Kind::Gauge, "rpm", "Current fan speed."};
const Family kFanMin{"pendra_fan_min_speed_rpm", Kind::Gauge, "rpm", "Lowest fan speed."};
const Family kFanMax{"pendra_fan_max_speed_rpm", Kind::Gauge, "rpm", "Highest fan speed."};
const Family kFanTarget{"pendra_fan_target_speed_rpm", Kind::Gauge, "rpm", "Speed the fan is steered to."};
const Family kFanManual{"pendra_fan_manual", Kind::Gauge, "",
                        "1 while the fan is under manual control, 0 while its firmware steers it."};

// Matches by the fan's index, not by its place in the list, as the two lists need not line up.
// Null means that the totals know nothing of the fan, so callers must test before use.
const FanTotals* fanTotals(const Input& in, std::int64_t index) {
  for (const FanTotals& f : in.t.fans)
    if (f.index == index) return &f;
  return nullptr;
}

// A fan's labels: its index and name, and where the system names it, its
// chip and sensor.
Writer& fanSample(Writer& w, const Input& in, const Fan& fan) {
  char index[24];
  w.sample().label("fan", indexText(fan.index, index)).label("name", fan.name);
  if (const FanTotals* t = fanTotals(in, fan.index); t != nullptr && !t->chip.empty())
    w.label("chip", t->chip).label("sensor", t->sensor);
  // The sample is still open here: the caller has to finish it with a value before starting
  // another.
  return w;
}

void writeFans(Writer& w, const Input& in) {
  // Pairs each family with the field it shows, so that the loop can go family by family and then
  // fan by fan. Looping over the fans first would scatter a family's samples.
  const std::pair<const Family*, double Fan::*> families[] = {
      {&kFanSpeed, &Fan::rpm}, {&kFanMin, &Fan::minRpm}, {&kFanMax, &Fan::maxRpm}};
  for (const auto& [family, field] : families) {
    w.family(*family);
    for (const Fan& fan : in.s.fans)
      if (finite(fan.*field)) fanSample(w, in, fan).value(fan.*field);
  }
  // Target and mode are found only in the totals, so a fan with no match there has no sample in
  // these two families, though its speeds above are still written.
  w.family(kFanTarget);
  for (const Fan& fan : in.s.fans)
    if (const FanTotals* t = fanTotals(in, fan.index); t != nullptr && finite(t->target))
      fanSample(w, in, fan).value(*t->target);
  w.family(kFanManual);
  for (const Fan& fan : in.s.fans)
    if (const FanTotals* t = fanTotals(in, fan.index); t != nullptr && t->manual)
      fanSample(w, in, fan).value(std::int64_t{*t->manual ? 1 : 0});
}

const Family kNodeFan{"node_hwmon_fan_rpm", Kind::Gauge, "rpm", "Hardware monitor for fan revolutions per minute (input)"};
const Family kNodeFanMin{"node_hwmon_fan_min_rpm", Kind::Gauge, "rpm",
                         "Hardware monitor for fan revolutions per minute (min)"};
const Family kNodeFanMax{"node_hwmon_fan_max_rpm", Kind::Gauge, "rpm",
                         "Hardware monitor for fan revolutions per minute (max)"};
const Family kNodeFanTarget{"node_hwmon_fan_target_rpm", Kind::Gauge, "rpm",
                            "Hardware monitor for fan revolutions per minute (target)"};

// A fan outside hwmon goes by the chip "smc" and the sensor fanN, counted
// from 1 as hwmon counts.
void writeNodeFans(Writer& w, const Input& in) {
  // Opens a sample with the labels that the four families share and leaves it for the caller to
  // give a value. Speeds come from the snapshot's fans, limits and targets from the totals.
  const auto sample = [&](const Fan& fan) -> Writer& {
    const FanTotals* t = fanTotals(in, fan.index);
    if (t != nullptr && !t->chip.empty()) return w.sample().label("chip", t->chip).label("sensor", t->sensor);
    // Index 0 becomes "fan1".
    return w.sample().label("chip", "smc").label("sensor", "fan" + std::to_string(fan.index + 1));
  };
  w.family(kNodeFan);
  for (const Fan& fan : in.s.fans)
    if (finite(fan.rpm)) sample(fan).value(fan.rpm);
  // The limits as the keys give them: the fan record stands in a default
  // for one that is missing.
  const std::pair<const Family*, std::optional<double> FanTotals::*> limits[] = {
      {&kNodeFanMin, &FanTotals::minimum}, {&kNodeFanMax, &FanTotals::maximum}};
  for (const auto& [family, field] : limits) {
    w.family(*family);
    for (const Fan& fan : in.s.fans)
      if (const FanTotals* t = fanTotals(in, fan.index); t != nullptr && finite(t->*field)) sample(fan).value(*(t->*field));
  }
  w.family(kNodeFanTarget);
  for (const Fan& fan : in.s.fans)
    if (const FanTotals* t = fanTotals(in, fan.index); t != nullptr && finite(t->target)) sample(fan).value(*t->target);
}

// --- Processes --------------------------------------------------------------

const Family kProcessEnergy{"pendra_process_energy_joules", Kind::Counter, "joules",
                            "Energy each process has used."};

// Process ids come and go, so their labels are formatted afresh and not kept in SampleNames. The
// count is in nanojoules and is written with nine decimals: 1500000000 comes out as 1.500000000.
void writeProcesses(Writer& w, const Input& in) {
  char index[24];
  w.family(kProcessEnergy);
  for (const ProcessEnergy& e : in.t.processes)
    w.sample().label("pid", indexText(e.pid, index)).fixed<1000000000, 9>(e.nanojoules);  // as joules
}

// The order here is the order of the output and of familyNames. An entry without a For appears
// under both name sets, so a family with a node_exporter counterpart needs two entries, one marked
// Pendra and one Node; leaving a mark out would expose the same reading twice under Names::Node.
const Section kSections[] = {
    {{&kHostInfo, &kUptime}, writeHost},
    {{&kCpuSeconds}, writeCpu, For::Pendra},
    {{&kNodeCpuSeconds}, writeNodeCpu, For::Node},
    {{&kCpuCount}, writeCpuCount},
    {{&kLoad1, &kLoad5, &kLoad15}, writeLoad},
    {{&kCpuCelsius, &kThrottling}, writeTemperature},
    {{&kSensorCelsius}, writeSensors, For::Pendra},
    {{&kNodeTemp, &kNodeSensorLabel}, writeNodeSensors, For::Node},
    {{&kChipInfo}, writeChips, For::Pendra},
    {{&kNodeChipNames}, writeNodeChips, For::Node},
    {{&kMemory}, writeMemoryStates},
    {{&kMemoryUsed, &kMemoryTotal, &kSwapUsed}, writeMemory, For::Pendra},
    {{&kNodeMemTotal, &kNodeMemAvailable, &kNodeSwapTotal, &kNodeSwapFree}, writeNodeMemory, For::Node},
    {{&kGpuUse, &kGpuCores}, writeGpu},
    {{&kPower}, writePower},
    {{&kEnergy}, writeEnergy},
    {{&kDiskRead, &kDiskWritten, &kFsFree, &kFsSize}, writeDisk},
    {{&kNetReceived, &kNetSent, &kNetInfo}, writeNetwork},
    {{&kWifiSignal, &kWifiNoise, &kWifiRate, &kWifiChannel, &kWifiWidth}, writeWifi},
    {{&kBatteryInfo, &kBatteryCharge, &kBatteryHealth, &kBatteryCharging, &kBatteryCycles,
      &kBatteryVolts, &kBatteryWatts, &kBatteryJoules},
     writeBattery},
    {{&kFanSpeed, &kFanMin, &kFanMax, &kFanTarget, &kFanManual}, writeFans, For::Pendra},
    {{&kNodeFan, &kNodeFanMin, &kNodeFanMax, &kNodeFanTarget}, writeNodeFans, For::Node},
    {{&kProcessEnergy}, writeProcesses},
};

}  // namespace

std::vector<SampleNames::Named>& SampleNames::of(const Family& family) {
  // Families are told apart by address, not by name, so callers must pass the constants above and
  // never a copy, which would get a new list each time. Adding a family may move the lists, so the
  // returned reference holds only until the next new family; the `make` given to get() must
  // therefore not look up names in the same object.
  for (auto& [f, list] : families_)
    if (f == &family) return list;
  return families_.emplace_back(&family, std::vector<Named>()).second;
}

namespace {
bool inUse(const Section& section, Names names) {
  // Equality binds tighter than ||. For a marked section the two comparisons must agree: a Node
  // section with Names::Node gives true == true, and a Pendra section with Names::Node gives false
  // == true and is left out.
  return section.names == For::Both || (section.names == For::Node) == (names == Names::Node);
}
}  // namespace

// Lists what could be written, not what this machine has: a family whose reading is absent is
// named all the same.
std::vector<std::string> familyNames(Names names) {
  std::vector<std::string> out;
  for (const Section& section : kSections)
    if (inUse(section, names))
      for (const Family* f : section.families) out.push_back(f->text().sample);
  return out;
}

std::string_view MetricsEncoder::encode(const Snapshot& s, const Totals& t, Format f) {
  // The Writer works in the member buffer, and the kept names are updated as sections run, so two
  // calls on one encoder must not overlap.
  Writer w(buffer_, f);
  const Input in{s, t, kept_};
  for (const Section& section : kSections)
    if (inUse(section, names_)) section.write(w, in);
  // The length is taken from finish(), not from the buffer's own size, so finish() has to be
  // called before the text is used.
  return std::string_view(buffer_.data(), w.finish());
}

}  // namespace pendra::collector
