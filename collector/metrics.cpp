/*
 * Writes one snapshot and its running totals as Prometheus text or OpenMetrics, and picks between
 * the two from an Accept header. encode lays a Writer over the encoder's own buffer, then for each
 * metric names a family and writes its samples; the family's header goes out with the first
 * sample, so a metric with no reading leaves nothing behind. The Family constants hold their
 * header text ready made, while the encoder keeps sample names and labels from one call to the
 * next. Because the buffer is reused, the text encode returns is overwritten by the next call on
 * the same encoder.
 */
#include "collector/metrics.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/text.h"

namespace pendra::collector {
namespace {

// The decimal number at the start of a weight ("0.5", "1", ".25"): what
// from_chars reads there, which Apple's C++ library does not do for
// floating point. Absent when no digit starts it.
std::optional<double> leadingDecimal(std::string_view s) {
  double v = 0;
  std::size_t i = 0;
  // Set by a digit on either side of the point: ".25" gives 0.25 and "1." gives 1, while "." alone
  // is absent. Whatever follows the number is ignored, so "0.5x" reads as 0.5.
  bool digits = false;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true) v = v * 10 + (s[i] - '0');
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    // Each digit weighs a tenth of the one before it: ".25" is 2 * 0.1 + 5 * 0.01.
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, digits = true, scale /= 10) v += (s[i] - '0') * scale;
  }
  return digits ? std::optional(v) : std::nullopt;
}

// Decides the suffix of the sample names and the type word in each header.
enum class Kind { Counter, Gauge, Info };

// One metric family. Counters are named without "_total" and info families
// without "_info", as OpenMetrics names the family; the samples carry the
// suffix. The text of its headers in both formats is made once.
struct Family {
  // For the counter "pendra_cpu_seconds" the samples and the text header say
  // "pendra_cpu_seconds_total", while the OpenMetrics header keeps the bare name.
  Family(std::string_view name, Kind kind, std::string_view unit, std::string_view help) {
    const std::string base(name);
    const std::string suffix = kind == Kind::Counter ? "_total" : kind == Kind::Info ? "_info" : "";
    sample = base + suffix;
    const std::string type = kind == Kind::Counter ? "counter" : kind == Kind::Gauge ? "gauge" : "info";
    openHeader = "# TYPE " + base + " " + type + "\n";
    // OpenMetrics wants the unit to be the ending of the family's name, so a family given the unit
    // "bytes" must have a name ending in "_bytes". An empty unit leaves the line out.
    if (!unit.empty()) openHeader += "# UNIT " + base + " " + std::string(unit) + "\n";
    openHeader += "# HELP " + base + " " + std::string(help) + "\n";
    // The text format names the family as its samples are named and knows
    // no info type: an info family is a gauge of 1.
    textHeader = "# HELP " + sample + " " + std::string(help) + "\n# TYPE " + sample +
                 (kind == Kind::Counter ? " counter\n" : " gauge\n");
  }
  std::string sample;  // the name of its samples
  // Both headers end in a line feed, so a sample can follow directly.
  std::string textHeader;
  std::string openHeader;
};

// The families are built once at program start and only read afterwards, so encoders on several
// threads can share them. Writer and the label cache refer to them by address.
const Family kHostInfo{"pendra_host", Kind::Info, "", "Identity of the machine."};
const Family kUptime{"pendra_host_uptime_seconds", Kind::Gauge, "seconds",
                         "Time the system has been awake since it started."};
const Family kCpuSeconds{"pendra_cpu_seconds", Kind::Counter, "seconds",
                             "Time each logical processor spent in each mode."};
const Family kCpuCount{"pendra_cpu_logical_processors", Kind::Gauge, "",
                           "Logical processors of each kind."};
const Family kLoad1{"pendra_load1", Kind::Gauge, "", "One-minute load average."};
const Family kLoad5{"pendra_load5", Kind::Gauge, "", "Five-minute load average."};
const Family kLoad15{"pendra_load15", Kind::Gauge, "", "Fifteen-minute load average."};
const Family kCpuCelsius{"pendra_cpu_temperature_celsius", Kind::Gauge, "celsius",
                             "Processor temperature."};
const Family kSensorCelsius{"pendra_sensor_temperature_celsius", Kind::Gauge, "celsius",
                                "Temperature of each sensor."};
const Family kThrottling{"pendra_thermal_throttling", Kind::Gauge, "",
                             "1 while the system reports a serious or critical thermal state."};
const Family kMemory{"pendra_memory_bytes", Kind::Gauge, "bytes", "Physical memory by state."};
const Family kMemoryUsed{"pendra_memory_used_bytes", Kind::Gauge, "bytes",
                             "Physical memory in use: active, wired and compressed."};
const Family kMemoryTotal{"pendra_memory_total_bytes", Kind::Gauge, "bytes", "Installed physical memory."};
const Family kSwapUsed{"pendra_swap_used_bytes", Kind::Gauge, "bytes", "Swap space in use."};
const Family kGpuUse{"pendra_gpu_utilization_ratio", Kind::Gauge, "ratio", "Graphics processor utilisation."};
const Family kGpuCores{"pendra_gpu_cores", Kind::Gauge, "", "Graphics processor cores."};
const Family kPower{"pendra_power_watts", Kind::Gauge, "watts", "Power draw by domain."};
const Family kDiskRead{"pendra_disk_read_bytes", Kind::Counter, "bytes", "Bytes read from all disks."};
const Family kDiskWritten{"pendra_disk_written_bytes", Kind::Counter, "bytes", "Bytes written to all disks."};
const Family kFsFree{"pendra_filesystem_free_bytes", Kind::Gauge, "bytes", "Free capacity of the volume."};
const Family kFsSize{"pendra_filesystem_size_bytes", Kind::Gauge, "bytes", "Total capacity of the volume."};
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
const Family kBatteryInfo{"pendra_battery", Kind::Info, "", "The battery's condition."};
const Family kBatteryCharge{"pendra_battery_charge_ratio", Kind::Gauge, "ratio", "Battery charge level."};
const Family kBatteryHealth{"pendra_battery_health_ratio", Kind::Gauge, "ratio",
                                "Battery maximum capacity against its design capacity."};
const Family kBatteryCharging{"pendra_battery_charging", Kind::Gauge, "", "1 while the battery charges."};
const Family kBatteryCycles{"pendra_battery_cycles", Kind::Gauge, "", "Battery charge cycles."};
const Family kFanSpeed{"pendra_fan_speed_rpm", Kind::Gauge, "rpm", "Current fan speed."};
const Family kFanMin{"pendra_fan_min_speed_rpm", Kind::Gauge, "rpm", "Lowest fan speed."};
const Family kFanMax{"pendra_fan_max_speed_rpm", Kind::Gauge, "rpm", "Highest fan speed."};
const Family kProcessEnergy{"pendra_process_energy_joules", Kind::Counter, "joules",
                                "Energy each process has used."};

// The order is that of byMode in encode, which pairs a count with its label by position alone.
constexpr std::string_view kModes[] = {"user", "nice", "system", "idle"};
constexpr std::string_view kSmallNumbers[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

// Writes through a raw pointer into a string that is kept longer than the text; pos_, not the
// string's size, says where the text ends. The order of calls is family, then sample or sampleAs,
// then any labels, then one value or fixed, which ends the line.
class Writer {
 public:
  Writer(std::string& out, Format f) : out_(out), open_(f == Format::OpenMetrics) {}

  // The family of the samples that follow; its header is written with the
  // first of them, so a family without samples leaves no trace.
  void family(const Family& f) {
    // Only the address is kept, so the family must outlive its use here.
    family_ = &f;
    headed_ = false;
  }

  // A sample of the current family; labels and a value follow.
  Writer& sample() {
    if (!headed_) {
      headed_ = true;
      put(open_ ? family_->openHeader : family_->textHeader);
    }
    put(family_->sample);
    // Makes the next label open the braces instead of adding a comma.
    labels_ = 0;
    return *this;
  }

  // A sample whose name and labels are written already, as `text`.
  Writer& sampleAs(std::string_view text) {
    if (!headed_) {
      headed_ = true;
      put(open_ ? family_->openHeader : family_->textHeader);
    }
    put(text);
    // The text brings its own closing brace; a count of zero keeps close from writing a second
    // one.
    labels_ = 0;
    return *this;
  }

  Writer& label(std::string_view key, std::string_view value) {
    // Backslash, double quote and line feed are the only escapes of a label
    // value in either format, and only valid UTF-8 may stand in one.
    bool plain = true;
    // A byte of 0x80 or more belongs to a multi-byte sequence, or to invalid text, so it takes the
    // slower path that checks the encoding. Plain ASCII is copied in one go.
    for (const char c : value) {
      if (c == '\\' || c == '"' || c == '\n' || static_cast<unsigned char>(c) >= 0x80) {
        plain = false;
        break;
      }
    }
    // The 4 covers the brace or comma, the equals sign and both quotes. A value that needs
    // escaping reserves its own room later.
    char* p = room(key.size() + 4 + (plain ? value.size() : 0));
    *p++ = labels_++ == 0 ? '{' : ',';
    p = copy(p, key);
    *p++ = '=';
    *p++ = '"';
    if (plain) {
      p = copy(p, value);
      *p++ = '"';
      pos_ = static_cast<std::size_t>(p - base_);
      return *this;
    }
    // The position is stored before escaping because that may grow the buffer, after which p would
    // point into the old storage.
    pos_ = static_cast<std::size_t>(p - base_);
    if (platform::isValidUtf8(value)) {
      escaped(value);
    } else {
      escaped(platform::toValidUtf8(value));
    }
    put('"');
    return *this;
  }

  // 42.0 is written as "42" and 0.5 as "0.5"; negative zero comes out as "0". The bound on the
  // size also keeps the cast to an integer within range. Callers filter out values that are not
  // finite beforehand.
  void value(double v) {
    char* p = close(32);
    // Whole numbers below 2^53 are exact as integers, and integer formatting
    // is several times cheaper than the shortest-round-trip search.
    const auto r = (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
                       ? std::to_chars(p, p + 32, static_cast<std::int64_t>(v))
                       : std::to_chars(p, p + 32, v);
    end(r.ptr);
  }
  template <typename Int>
  void value(Int v) {
    // A 64-bit integer takes at most 20 characters, sign included.
    char* p = close(24);
    end(std::to_chars(p, p + 24, v).ptr);
  }
  // A count of 1/`unit` parts as the exact decimal, which reads back as the
  // same double as the quotient.
  template <std::uint64_t Unit, int Digits>
  void fixed(std::uint64_t parts) {
    // Unit must be 10 to the power of Digits. With 100 and 2, 1205 parts become "12.05": 1205 /
    // 100 is 12 and the remainder 5 is padded to two digits.
    char* p = close(24 + Digits);
    p = std::to_chars(p, p + 24, parts / Unit).ptr;
    *p++ = '.';
    std::uint64_t fraction = parts % Unit;
    // Filled from the last digit backwards, so the leading zeros of the fraction appear by
    // themselves.
    for (int d = Digits - 1; d >= 0; --d) {
      p[d] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    end(p + Digits);
  }

  // The text so far, its last sample's labels closed: a sample's name and
  // labels made for keeping (the family's header left out).
  std::string_view nameAndLabels() {
    // The view points into the target string and lasts only until that string grows or goes away,
    // so a caller that keeps the text has to copy it.
    if (labels_ != 0) put('}');
    return std::string_view(base_, pos_);
  }
  // Has to come after family, which marks the header as unwritten again.
  void skipHeader() { headed_ = true; }

  std::size_t finish() {
    // OpenMetrics requires this closing line, by which a reader tells a complete exposition from a
    // truncated one; the text format has no such mark.
    if (open_) put("# EOF\n");
    return pos_;
  }

 private:
  // Makes sure n bytes can be written at the current position, without advancing it. A call may
  // move the buffer, so pointers from earlier calls are no longer valid.
  char* room(std::size_t n) {
    if (pos_ + n > cap_) [[unlikely]]
      grow(n);
    return base_ + pos_;
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    // At least doubling keeps the copying cheap over a long text, and the extra 4096 gives an
    // empty string a useful first size: a first request for 20 bytes makes it 4116.
    out_.resize(std::max(out_.size() * 2, pos_ + n + 4096));
    base_ = out_.data();
    cap_ = out_.size();
  }
  // Checks no bounds: the caller has reserved the room.
  static char* copy(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  void put(std::string_view s) {
    copy(room(s.size()), s);
    pos_ += s.size();
  }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }

  void escaped(std::string_view v) {
    // In the worst case every byte needs a backslash, which doubles the length. Reserving that
    // once spares a check per character.
    char* p = room(2 * v.size());
    for (const char c : v) {
      if (c == '\\' || c == '"' || c == '\n') {
        *p++ = '\\';
        *p++ = c == '\n' ? 'n' : c;
      } else {
        *p++ = c;
      }
    }
    pos_ = static_cast<std::size_t>(p - base_);
  }

  // Ends the label set; room for a value of up to `n` bytes follows.
  char* close(std::size_t n) {
    // The 3 extra bytes are the closing brace, the space and the line feed that end adds, which is
    // why end does not check for room.
    char* p = room(n + 3);
    if (labels_ != 0) *p++ = '}';
    *p++ = ' ';
    return p;
  }
  // Ends the sample's line and makes it count: until pos_ moves, the bytes written since close are
  // not part of the text.
  void end(char* p) {
    *p++ = '\n';
    pos_ = static_cast<std::size_t>(p - base_);
  }

  std::string& out_;
  // Copies of the string's address and size, refreshed by grow. They are initialised from out_, so
  // out_ has to stay declared before them.
  char* base_ = out_.data();
  // The size left by an earlier use is the starting capacity, so a reused buffer grows only when
  // the text outgrows it.
  std::size_t cap_ = out_.size();
  std::size_t pos_ = 0;
  bool open_;
  // Null until family is called, which must therefore come before the first sample.
  const Family* family_ = nullptr;
  bool headed_ = false;
  int labels_ = 0;
};

bool finite(double v) { return std::isfinite(v); }
// An absent reading counts as not finite, so one test covers both reasons to leave a sample out.
bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }

// A small non-negative integer as a label value without formatting.
std::string_view indexText(std::int64_t i, char (&buf)[24]) {
  // The result is either constant text or a view of buf, which the next call with the same buf may
  // overwrite; label copies it at once.
  if (i >= 0 && i < 10) return kSmallNumbers[i];
  return std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf));
}

// Leaves the family out entirely when there is no finite reading. The scale converts the unit: 50
// percent times 0.01 is written as 0.5.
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

// Returns the finished name and label, such as
// pendra_network_receive_bytes_total{interface="en0"}, from slot i of the given cache. A slot is
// compared by label value only, so a cache must always be used with the same family and key. The
// reference holds until a later call enlarges that cache or rewrites the slot.
const std::string& MetricsEncoder::named(std::size_t cache, std::size_t i, const void* family, std::string_view key,
                                         std::string_view value) {
  std::vector<Named>& c = named_[cache];
  if (c.size() <= i) c.resize(i + 1);
  Named& n = c[i];
  // Empty text marks a slot never filled, so even an empty label value is written out the first
  // time. When entries change places, the slots affected are simply made again.
  if (n.text.empty() || n.value != value) {
    std::string text;
    // The format makes no difference here: the header is skipped, and sample names are the same in
    // both.
    Writer w(text, Format::Prometheus);
    w.family(*static_cast<const Family*>(family));
    w.skipHeader();
    n.text = w.sample().label(key, value).nameAndLabels();
    n.value = value;
  }
  return n.text;
}

// Names are matched exactly, case included; anything else is absent.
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

// For "application/openmetrics-text;q=0.5,text/plain;q=0.8" the weights are 0.5 and 0.8, so the
// text format wins. An empty header also gives the text format, and JSON is never chosen here.
Format negotiate(std::string_view accept) {
  // Media ranges separated by commas, each with parameters after
  // semicolons; only the OpenMetrics type and the weight matter here.
  double openWeight = -1;
  // -1 means the type was not mentioned, which stays below an explicit weight of 0.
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
    // A range without a weight counts as 1.
    double weight = 1;
    std::string_view params = semi == std::string_view::npos ? std::string_view() : range.substr(semi + 1);
    while (!params.empty()) {
      const std::size_t next = params.find(';');
      const std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      // Other parameters, such as version or charset, leave the weight alone, as does a bare "q=".
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        const auto q = leadingDecimal(param.substr(2));
        // A weight that cannot be read or exceeds 1 counts as 0, that is, not wanted.
        weight = q && *q <= 1 ? *q : 0;
      }
    }
    // A client may list the type several times, once per version; its best weight counts.
    if (type == "application/openmetrics-text") openWeight = std::max(openWeight, weight);
    // A wildcard speaks for the text format alone, so a client that accepts anything gets plain
    // text.
    if (type == "text/plain" || type == "text/*" || type == "*/*") textWeight = std::max(textWeight, weight);
  }
  // OpenMetrics has to be named with a weight above 0, and wins a tie.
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
    // Four samples a processor, the largest family: their names and labels
    // are made once and kept.
    while (cpuSamples_.size() < 4 * t.cores->size()) {
      const std::size_t i = cpuSamples_.size();
      cpuSamples_.push_back(kCpuSeconds.sample + "{cpu=\"" + std::to_string(i / 4) + "\",mode=\"" +
                            std::string(kModes[i % 4]) + "\"}");
    }
    // The division by 100 with two decimals below holds only at this tick rate: 12345 ticks are
    // written as 123.45 seconds.
    static_assert(platform::kTicksPerSecond == 100);
    for (std::size_t i = 0; i < t.cores->size(); ++i) {
      const platform::CoreTicks& c = (*t.cores)[i];
      const std::uint64_t byMode[] = {c.user, c.nice, c.system, c.idle};
      for (std::size_t m = 0; m < 4; ++m) w.sampleAs(cpuSamples_[4 * i + m]).fixed<100, 2>(byMode[m]);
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
  for (std::size_t i = 0; i < t.sensors.size(); ++i) {
    const SensorTemperature& sensor = t.sensors[i];
    // The slot is the sensor's place in the list, counting those skipped, so one missing reading
    // does not shift the labels of the rest. Cache 2 belongs to the sensors; 0 and 1 belong to the
    // network counters.
    if (finite(sensor.celsius)) w.sampleAs(named(2, i, &kSensorCelsius, "sensor", sensor.name)).value(sensor.celsius);
  }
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
  // memorySample gives 0 bytes both for unused swap and for a failed read, so the number alone
  // cannot decide whether to write the sample.
  if (t.swap) {
    w.family(kSwapUsed);
    w.sample().value(s.memory.swapUsedBytes);
  }

  gaugeIf(w, kGpuUse, s.gpu.percent, 0.01);
  gaugeIf(w, kGpuCores, s.gpu.cores);

  w.family(kPower);
  // Each domain stands or falls by itself; with none readable, the header is missing too.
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

  // Interfaces and sensors change seldom: their samples' names and labels
  // are kept from one exposition to the next.
  w.family(kNetReceived);
  // Received and sent take a loop each because the samples of one family must stay together in the
  // output. Each has its own cache, as the metric name is part of the kept text.
  for (std::size_t i = 0; i < t.interfaces.size(); ++i)
    w.sampleAs(named(0, i, &kNetReceived, "interface", t.interfaces[i].name)).value(t.interfaces[i].received);
  w.family(kNetSent);
  for (std::size_t i = 0; i < t.interfaces.size(); ++i)
    w.sampleAs(named(1, i, &kNetSent, "interface", t.interfaces[i].name)).value(t.interfaces[i].sent);

  const Network& n = s.network;
  // Without a primary interface there is no link to describe. Otherwise every label is written,
  // even with an empty value.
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
  // A megabit per second is 1e6 / 8 = 125000 bytes per second, so 800 becomes 100000000.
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
    // Charge and health are converted to double to reach the overload that takes a scale; 50 is
    // written as 0.5.
    if (b.charge) gaugeIf(w, kBatteryCharge, std::optional<double>(static_cast<double>(*b.charge)), 0.01);
    if (b.health) gaugeIf(w, kBatteryHealth, std::optional<double>(static_cast<double>(*b.health)), 0.01);
    w.family(kBatteryCharging);
    w.sample().value(std::int64_t{b.charging ? 1 : 0});
    gaugeIf(w, kBatteryCycles, b.cycles);
  }

  const Family* fanFamilies[] = {&kFanSpeed, &kFanMin, &kFanMax};
  // The families are the outer loop so that each one's samples stay together, with every fan
  // visited once per family.
  for (int k = 0; k < 3; ++k) {
    w.family(*fanFamilies[k]);
    for (const Fan& fan : s.fans) {
      const double v = k == 0 ? fan.rpm : k == 1 ? fan.minRpm : fan.maxRpm;
      if (finite(v)) w.sample().label("fan", indexText(fan.index, index)).label("name", fan.name).value(v);
    }
  }

  w.family(kProcessEnergy);
  for (const ProcessEnergy& e : t.processes) {
    // Integer arithmetic keeps every nanojoule: 1500000000 is written as 1.500000000.
    w.sample().label("pid", indexText(e.pid, index)).fixed<1000000000, 9>(e.nanojoules);  // as joules
  }

  return std::string_view(buffer_.data(), w.finish());
}

}  // namespace pendra::collector
