#include "collector/metrics.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text.h"

namespace pendra::collector {
namespace {

enum class Kind { Counter, Gauge, Info };

// One metric family. Counters are named without "_total" and info families
// without "_info", as OpenMetrics names the family; the samples carry the suffix.
struct Family {
  std::string_view name;
  Kind kind;
  std::string_view unit;  // the OpenMetrics unit; the name ends in it
  std::string_view help;
};

constexpr Family kHostInfo{"pendra_host", Kind::Info, "", "Identity of the machine."};
constexpr Family kUptime{"pendra_host_uptime_seconds", Kind::Gauge, "seconds",
                         "Time the system has been awake since it started."};
constexpr Family kCpuSeconds{"pendra_cpu_seconds", Kind::Counter, "seconds",
                             "Time each logical processor spent in each mode."};
constexpr Family kCpuCount{"pendra_cpu_logical_processors", Kind::Gauge, "",
                           "Logical processors of each kind."};
constexpr Family kLoad1{"pendra_load1", Kind::Gauge, "", "One-minute load average."};
constexpr Family kLoad5{"pendra_load5", Kind::Gauge, "", "Five-minute load average."};
constexpr Family kLoad15{"pendra_load15", Kind::Gauge, "", "Fifteen-minute load average."};
constexpr Family kCpuCelsius{"pendra_cpu_temperature_celsius", Kind::Gauge, "celsius",
                             "Processor temperature."};
constexpr Family kSensorCelsius{"pendra_sensor_temperature_celsius", Kind::Gauge, "celsius",
                                "Temperature of each sensor."};
constexpr Family kThrottling{"pendra_thermal_throttling", Kind::Gauge, "",
                             "1 while the system reports a serious or critical thermal state."};
constexpr Family kMemory{"pendra_memory_bytes", Kind::Gauge, "bytes", "Physical memory by state."};
constexpr Family kMemoryUsed{"pendra_memory_used_bytes", Kind::Gauge, "bytes",
                             "Physical memory in use: active, wired and compressed."};
constexpr Family kMemoryTotal{"pendra_memory_total_bytes", Kind::Gauge, "bytes", "Installed physical memory."};
constexpr Family kSwapUsed{"pendra_swap_used_bytes", Kind::Gauge, "bytes", "Swap space in use."};
constexpr Family kGpuUse{"pendra_gpu_utilization_ratio", Kind::Gauge, "ratio", "Graphics processor utilisation."};
constexpr Family kGpuCores{"pendra_gpu_cores", Kind::Gauge, "", "Graphics processor cores."};
constexpr Family kPower{"pendra_power_watts", Kind::Gauge, "watts", "Power draw by domain."};
constexpr Family kDiskRead{"pendra_disk_read_bytes", Kind::Counter, "bytes", "Bytes read from all disks."};
constexpr Family kDiskWritten{"pendra_disk_written_bytes", Kind::Counter, "bytes", "Bytes written to all disks."};
constexpr Family kFsFree{"pendra_filesystem_free_bytes", Kind::Gauge, "bytes", "Free capacity of the volume."};
constexpr Family kFsSize{"pendra_filesystem_size_bytes", Kind::Gauge, "bytes", "Total capacity of the volume."};
constexpr Family kNetReceived{"pendra_network_receive_bytes", Kind::Counter, "bytes",
                              "Bytes received on each interface."};
constexpr Family kNetSent{"pendra_network_transmit_bytes", Kind::Counter, "bytes", "Bytes sent on each interface."};
constexpr Family kNetInfo{"pendra_network", Kind::Info, "", "The primary network link."};
constexpr Family kWifiSignal{"pendra_wifi_signal_dbm", Kind::Gauge, "dbm", "Wi-Fi received signal strength."};
constexpr Family kWifiNoise{"pendra_wifi_noise_dbm", Kind::Gauge, "dbm", "Wi-Fi noise level."};
constexpr Family kWifiRate{"pendra_wifi_transmit_bytes_per_second", Kind::Gauge, "bytes_per_second",
                           "Wi-Fi transmit rate."};
constexpr Family kWifiChannel{"pendra_wifi_channel", Kind::Gauge, "", "Wi-Fi channel number."};
constexpr Family kWifiWidth{"pendra_wifi_channel_width_hertz", Kind::Gauge, "hertz", "Wi-Fi channel width."};
constexpr Family kBatteryInfo{"pendra_battery", Kind::Info, "", "The battery's condition."};
constexpr Family kBatteryCharge{"pendra_battery_charge_ratio", Kind::Gauge, "ratio", "Battery charge level."};
constexpr Family kBatteryHealth{"pendra_battery_health_ratio", Kind::Gauge, "ratio",
                                "Battery maximum capacity against its design capacity."};
constexpr Family kBatteryCharging{"pendra_battery_charging", Kind::Gauge, "", "1 while the battery charges."};
constexpr Family kBatteryCycles{"pendra_battery_cycles", Kind::Gauge, "", "Battery charge cycles."};
constexpr Family kFanSpeed{"pendra_fan_speed_rpm", Kind::Gauge, "rpm", "Current fan speed."};
constexpr Family kFanMin{"pendra_fan_min_speed_rpm", Kind::Gauge, "rpm", "Lowest fan speed."};
constexpr Family kFanMax{"pendra_fan_max_speed_rpm", Kind::Gauge, "rpm", "Highest fan speed."};
constexpr Family kProcessEnergy{"pendra_process_energy_joules", Kind::Counter, "joules",
                                "Energy each process has used."};

constexpr std::string_view kModes[] = {"user", "nice", "system", "idle"};
constexpr std::string_view kSmallNumbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

class Writer {
 public:
  Writer(std::string& out, Format f) : out_(out), open_(f == Format::OpenMetrics) { out_.clear(); }

  // The family of the samples that follow; its header is written with the
  // first of them, so a family without samples leaves no trace.
  void family(const Family& f) {
    family_ = &f;
    headed_ = false;
  }

  // A sample of the current family; labels and a value follow.
  Writer& sample() {
    if (!headed_) header();
    out_ += family_->name;
    if (family_->kind == Kind::Counter) out_ += "_total";
    if (family_->kind == Kind::Info) out_ += "_info";
    labels_ = 0;
    return *this;
  }

  Writer& label(std::string_view key, std::string_view value) {
    out_ += labels_++ == 0 ? '{' : ',';
    out_ += key;
    out_ += "=\"";
    if (platform::isValidUtf8(value)) {
      escaped(value);
    } else {
      escaped(platform::toValidUtf8(value));
    }
    out_ += '"';
    return *this;
  }

  void value(double v) {
    close();
    char buf[32];
    // Whole numbers below 2^53 are exact as integers, and integer formatting
    // is several times cheaper than the shortest-round-trip search.
    const auto r = (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
                       ? std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v))
                       : std::to_chars(buf, buf + sizeof buf, v);
    end(buf, r.ptr);
  }
  void value(std::uint64_t v) {
    close();
    char buf[24];
    end(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  void value(std::int64_t v) {
    close();
    char buf[24];
    end(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }
  // Ticks of 1/100 second as seconds: the exact decimal, which reads back as
  // the same double as the quotient.
  void ticks(std::uint32_t t) {
    static_assert(platform::kTicksPerSecond == 100);
    close();
    char buf[24];
    char* p = std::to_chars(buf, buf + 16, t / 100).ptr;
    const std::uint32_t hundredths = t % 100;
    *p++ = '.';
    *p++ = static_cast<char>('0' + hundredths / 10);
    *p++ = static_cast<char>('0' + hundredths % 10);
    end(buf, p);
  }

  // A number already written as text.
  void raw(std::string_view number) {
    close();
    out_ += number;
    out_ += '\n';
  }

  void finish() {
    if (open_) out_ += "# EOF\n";
  }

 private:
  void header() {
    headed_ = true;
    const Family& f = *family_;
    const std::string_view type = f.kind == Kind::Counter ? "counter" : f.kind == Kind::Gauge ? "gauge" : "info";
    if (open_) {
      out_ += "# TYPE ";
      out_ += f.name;
      out_ += ' ';
      out_ += type;
      if (!f.unit.empty()) {
        out_ += "\n# UNIT ";
        out_ += f.name;
        out_ += ' ';
        out_ += f.unit;
      }
      out_ += "\n# HELP ";
      out_ += f.name;
      out_ += ' ';
      out_ += f.help;
      out_ += '\n';
      return;
    }
    // The text format names the family as its samples are named and knows
    // no info type: an info family is a gauge of 1.
    const std::string_view suffix = f.kind == Kind::Counter ? "_total" : f.kind == Kind::Info ? "_info" : "";
    out_ += "# HELP ";
    out_ += f.name;
    out_ += suffix;
    out_ += ' ';
    out_ += f.help;
    out_ += "\n# TYPE ";
    out_ += f.name;
    out_ += suffix;
    out_ += f.kind == Kind::Counter ? " counter\n" : " gauge\n";
  }

  // Backslash, double quote and line feed are the only escapes of a label
  // value in either format.
  void escaped(std::string_view v) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const char c = v[i];
      if (c != '\\' && c != '"' && c != '\n') continue;
      out_.append(v.data() + run, i - run);
      out_ += c == '\n' ? std::string_view("\\n") : c == '"' ? std::string_view("\\\"") : std::string_view("\\\\");
      run = i + 1;
    }
    out_.append(v.data() + run, v.size() - run);
  }

  void close() {
    if (labels_ != 0) out_ += '}';
    out_ += ' ';
  }
  void end(const char* from, const char* to) {
    out_.append(from, static_cast<std::size_t>(to - from));
    out_ += '\n';
  }

  std::string& out_;
  bool open_;
  const Family* family_ = nullptr;
  bool headed_ = false;
  int labels_ = 0;
};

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

}  // namespace

std::optional<Format> formatNamed(std::string_view name) {
  if (name == "json") return Format::Json;
  if (name == "prometheus") return Format::Prometheus;
  if (name == "openmetrics") return Format::OpenMetrics;
  return std::nullopt;
}

std::string_view contentType(Format f) {
  switch (f) {
    case Format::OpenMetrics: return "application/openmetrics-text; version=1.0.0; charset=utf-8";
    case Format::Prometheus: return "text/plain; version=0.0.4; charset=utf-8";
    case Format::Json: break;
  }
  return "application/json";
}

Format negotiate(std::string_view accept) {
  // Media ranges separated by commas, each with parameters after
  // semicolons; only the OpenMetrics type and the weight matter here.
  double openWeight = -1;
  double textWeight = -1;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    const auto trim = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
      return s;
    };
    const std::size_t semi = range.find(';');
    const std::string_view type = trim(range.substr(0, semi));
    double weight = 1;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : range.substr(semi + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        double q = 0;
        const auto r = std::from_chars(param.data() + 2, param.data() + param.size(), q);
        weight = r.ec == std::errc() && q >= 0 && q <= 1 ? q : 0;
      }
    }
    if (type == "application/openmetrics-text") openWeight = std::max(openWeight, weight);
    if (type == "text/plain" || type == "text/*" || type == "*/*") textWeight = std::max(textWeight, weight);
  }
  return openWeight > 0 && openWeight >= textWeight ? Format::OpenMetrics : Format::Prometheus;
}

std::string_view MetricsEncoder::encode(const Snapshot& s, const Totals& t, Format f) {
  Writer w(buffer_, f);
  char index[24];

  w.family(kHostInfo);
  w.sample()
      .label("model", s.host.model)
      .label("chip", s.host.chip)
      .label("os", s.host.os)
      .label("apple_silicon", s.host.appleSilicon ? "true" : "false")
      .value(std::int64_t{1});
  gaugeIf(w, kUptime, t.uptimeSec);

  if (t.cores) {
    w.family(kCpuSeconds);
    for (std::size_t i = 0; i < t.cores->size(); ++i) {
      const platform::CoreTicks& c = (*t.cores)[i];
      const std::string_view cpu = indexText(static_cast<std::int64_t>(i), index);
      const std::uint32_t byMode[] = {c.user, c.nice, c.system, c.idle};
      for (std::size_t m = 0; m < 4; ++m) w.sample().label("cpu", cpu).label("mode", kModes[m]).ticks(byMode[m]);
    }
    w.family(kCpuCount);
    w.sample().label("kind", "performance").value(s.cpu.perfCount);
    w.sample().label("kind", "efficiency").value(s.cpu.effCount);
  }
  if (t.load) {
    gaugeIf(w, kLoad1, std::optional<double>((*t.load)[0]));
    gaugeIf(w, kLoad5, std::optional<double>((*t.load)[1]));
    gaugeIf(w, kLoad15, std::optional<double>((*t.load)[2]));
  }

  gaugeIf(w, kCpuCelsius, s.temperature.celsius);
  w.family(kSensorCelsius);
  for (const SensorTemperature& sensor : t.sensors)
    if (finite(sensor.celsius)) w.sample().label("sensor", sensor.name).value(sensor.celsius);
  w.family(kThrottling);
  w.sample().value(std::int64_t{s.temperature.throttling ? 1 : 0});

  if (t.memory) {
    const Memory& m = s.memory;
    w.family(kMemory);
    w.sample().label("state", "active").value(m.activeBytes);
    w.sample().label("state", "wired").value(m.wiredBytes);
    w.sample().label("state", "compressed").value(m.compressedBytes);
    w.sample().label("state", "cached").value(m.cachedBytes);
    w.family(kMemoryUsed);
    w.sample().value(m.usedBytes);
  }
  if (s.memory.totalBytes != 0) {  // no machine has none: the size was not read
    w.family(kMemoryTotal);
    w.sample().value(s.memory.totalBytes);
  }
  if (t.swap) {
    w.family(kSwapUsed);
    w.sample().value(s.memory.swapUsedBytes);
  }

  gaugeIf(w, kGpuUse, s.gpu.percent, 0.01);
  gaugeIf(w, kGpuCores, s.gpu.cores);

  w.family(kPower);
  if (finite(s.power.watts)) w.sample().label("domain", "system").value(*s.power.watts);
  if (finite(s.power.cpuWatts)) w.sample().label("domain", "cpu").value(*s.power.cpuWatts);
  if (finite(s.power.gpuWatts)) w.sample().label("domain", "gpu").value(*s.power.gpuWatts);

  if (t.disk) {
    w.family(kDiskRead);
    w.sample().value(t.disk->read);
    w.family(kDiskWritten);
    w.sample().value(t.disk->written);
  }
  if (s.disk.freeBytes) {
    w.family(kFsFree);
    w.sample().label("mountpoint", "/").value(*s.disk.freeBytes);
  }
  if (s.disk.totalBytes) {
    w.family(kFsSize);
    w.sample().label("mountpoint", "/").value(*s.disk.totalBytes);
  }

  w.family(kNetReceived);
  for (const InterfaceTotals& i : t.interfaces) w.sample().label("interface", i.name).value(i.received);
  w.family(kNetSent);
  for (const InterfaceTotals& i : t.interfaces) w.sample().label("interface", i.name).value(i.sent);

  const Network& n = s.network;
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
  gaugeIf(w, kWifiSignal, n.rssi);
  gaugeIf(w, kWifiNoise, n.noise);
  gaugeIf(w, kWifiRate, n.txMbps, 1e6 / 8);
  gaugeIf(w, kWifiChannel, n.channel);
  if (n.channelWidthMHz) {
    w.family(kWifiWidth);
    w.sample().value(*n.channelWidthMHz * std::int64_t{1000000});
  }

  if (s.battery) {
    const Battery& b = *s.battery;
    w.family(kBatteryInfo);
    w.sample().label("condition", b.condition).value(std::int64_t{1});
    if (b.charge) gaugeIf(w, kBatteryCharge, std::optional<double>(static_cast<double>(*b.charge)), 0.01);
    if (b.health) gaugeIf(w, kBatteryHealth, std::optional<double>(static_cast<double>(*b.health)), 0.01);
    w.family(kBatteryCharging);
    w.sample().value(std::int64_t{b.charging ? 1 : 0});
    gaugeIf(w, kBatteryCycles, b.cycles);
  }

  const Family* fanFamilies[] = {&kFanSpeed, &kFanMin, &kFanMax};
  for (int k = 0; k < 3; ++k) {
    w.family(*fanFamilies[k]);
    for (const Fan& fan : s.fans) {
      const double v = k == 0 ? fan.rpm : k == 1 ? fan.minRpm : fan.maxRpm;
      if (finite(v)) w.sample().label("fan", indexText(fan.index, index)).label("name", fan.name).value(v);
    }
  }

  w.family(kProcessEnergy);
  for (const ProcessEnergy& e : t.processes) {
    const std::string_view pid = indexText(e.pid, index);
    // Nanojoules as joules: the exact decimal.
    char buf[32];
    char* p = std::to_chars(buf, buf + 20, e.nanojoules / 1000000000).ptr;
    *p++ = '.';
    const std::uint64_t frac = e.nanojoules % 1000000000;
    for (std::uint64_t d = 100000000; d != 0; d /= 10) *p++ = static_cast<char>('0' + frac / d % 10);
    w.sample().label("pid", pid).raw(std::string_view(buf, static_cast<std::size_t>(p - buf)));
  }

  w.finish();
  return buffer_;
}

}  // namespace pendra::collector
