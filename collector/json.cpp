#include "collector/json.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace pendra::collector {
namespace {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  bool ok() const { return ok_; }

  void begin() { out_.push_back('{'); first_ = true; }
  void end() { out_.push_back('}'); first_ = false; }

  void key(std::string_view k) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(k);  // keys are our own ASCII field names
    out_.append("\":");
  }

  void number(double v) {
    if (!std::isfinite(v)) {
      ok_ = false;
      return;
    }
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }

  template <typename Int>
  void integer(Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }

  void boolean(bool v) { out_.append(v ? "true" : "false"); }

  void text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    for (const char c : s) {
      switch (c) {
        case '"': out_.append("\\\""); break;
        case '\\': out_.append("\\\\"); break;
        case '/': out_.append("\\/"); break;
        case '\n': out_.append("\\n"); break;
        case '\r': out_.append("\\r"); break;
        case '\t': out_.append("\\t"); break;
        case '\b': out_.append("\\b"); break;
        case '\f': out_.append("\\f"); break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            out_.append("\\u00");
            out_.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 0xF]);
            out_.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
          } else {
            out_.push_back(c);
          }
      }
    }
    out_.push_back('"');
  }

  // Members
  void member(std::string_view k, double v) { key(k); number(v); }
  void member(std::string_view k, std::int64_t v) { key(k); integer(v); }
  void member(std::string_view k, std::uint64_t v) { key(k); integer(v); }
  void member(std::string_view k, bool v) { key(k); boolean(v); }
  void member(std::string_view k, const std::string& v) { key(k); text(v); }
  template <typename T>
  void member(std::string_view k, const std::optional<T>& v) {
    if (v) member(k, *v);
  }

  void numbers(std::string_view k, const std::vector<double>& values) {
    key(k);
    out_.push_back('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_.push_back(',');
      number(values[i]);
    }
    out_.push_back(']');
  }

  void beginArray(std::string_view k) { key(k); out_.push_back('['); }
  void endArray() { out_.push_back(']'); first_ = false; }
  void beginElement(bool firstElement) {
    if (!firstElement) out_.push_back(',');
    begin();
  }
  void beginObject(std::string_view k) { key(k); begin(); }

 private:
  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
};

}  // namespace

bool SnapshotEncoder::encode(const Snapshot& s, std::string& out) {
  out.clear();
  Writer w(out);
  w.begin();

  w.beginObject("host");
  w.member("model", s.host.model);
  w.member("chip", s.host.chip);
  w.member("os", s.host.os);
  w.member("uptimeSec", s.host.uptimeSec);
  w.member("appleSilicon", s.host.appleSilicon);
  w.end();

  w.beginObject("cpu");
  w.member("percent", s.cpu.percent);
  w.member("user", s.cpu.user);
  w.member("sys", s.cpu.sys);
  w.member("load", s.cpu.load);
  w.numbers("cores", s.cpu.cores);
  w.member("perfCount", s.cpu.perfCount);
  w.member("effCount", s.cpu.effCount);
  w.end();

  w.beginObject("temperature");
  w.member("celsius", s.temperature.celsius);
  w.member("peak1h", s.temperature.peak1h);
  w.member("throttling", s.temperature.throttling);
  w.end();

  w.beginObject("memory");
  w.member("usedBytes", s.memory.usedBytes);
  w.member("totalBytes", s.memory.totalBytes);
  w.member("cachedBytes", s.memory.cachedBytes);
  w.member("swapUsedBytes", s.memory.swapUsedBytes);
  w.member("activeBytes", s.memory.activeBytes);
  w.member("wiredBytes", s.memory.wiredBytes);
  w.member("compressedBytes", s.memory.compressedBytes);
  w.end();

  w.beginObject("gpu");
  w.member("percent", s.gpu.percent);
  w.member("cores", s.gpu.cores);
  w.member("peak1h", s.gpu.peak1h);
  w.end();

  w.beginObject("power");
  w.member("watts", s.power.watts);
  w.member("cpuWatts", s.power.cpuWatts);
  w.member("gpuWatts", s.power.gpuWatts);
  w.end();

  w.beginObject("disk");
  w.member("readBps", s.disk.readBps);
  w.member("writeBps", s.disk.writeBps);
  w.member("freeBytes", s.disk.freeBytes);
  w.member("totalBytes", s.disk.totalBytes);
  w.end();

  const Network& n = s.network;
  w.beginObject("network");
  w.member("downBps", n.downBps);
  w.member("upBps", n.upBps);
  w.member("iface", n.iface);
  w.member("ssid", n.ssid);
  w.member("kind", n.kind);
  w.member("ip", n.ip);
  w.member("router", n.router);
  w.member("rssi", n.rssi);
  w.member("noise", n.noise);
  w.member("txMbps", n.txMbps);
  w.member("channel", n.channel);
  w.member("channelWidthMHz", n.channelWidthMHz);
  w.member("band", n.band);
  w.member("phy", n.phy);
  w.end();

  if (s.battery) {
    const Battery& b = *s.battery;
    w.beginObject("battery");
    w.member("health", b.health);
    w.member("charge", b.charge);
    w.member("charging", b.charging);
    w.member("cycles", b.cycles);
    w.member("condition", b.condition);
    w.end();
  }

  w.beginArray("fans");
  for (std::size_t i = 0; i < s.fans.size(); ++i) {
    const Fan& f = s.fans[i];
    w.beginElement(i == 0);
    w.member("name", f.name);
    w.member("rpm", f.rpm);
    w.member("minRpm", f.minRpm);
    w.member("maxRpm", f.maxRpm);
    w.member("index", f.index);
    w.end();
  }
  w.endArray();

  w.end();
  return w.ok();
}

}  // namespace pendra::collector
