/*
 * Turns a snapshot into one compact JSON object, written in place into a string that is kept
 * between calls. The encoder first sizes that string from an upper bound, then drives a writer
 * through the sections in a fixed order and returns a view of the part written. The writer tracks
 * a write position, whether a comma is due and whether a number was refused, but not nesting, so
 * the caller must pair openings with closings and put each value after its key. A refused number
 * doesn't stop the writing; the flag is read once at the end and the whole text is then withheld.
 */
#include "collector/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <optional>
#include <string_view>

namespace pendra::collector {
namespace {

class JsonWriter {
 public:
  // Writes straight into `out`'s storage, which the caller has sized to an
  // upper bound of the text.
  explicit JsonWriter(std::string& out) : out_(out) {}

  bool ok() const { return ok_; }
  std::size_t length() const { return pos_; }

  void begin() { put('{'); first_ = true; }
  // One flag is enough for nested objects: a closed object is itself a member or element of what
  // encloses it, so the next key there needs a comma.
  void end() { put('}'); first_ = false; }

  void key(std::string_view k) {
    // The four extra bytes are the comma, the two quotes and the colon.
    char* p = room(k.size() + 4);
    if (!first_) *p++ = ',';
    first_ = false;
    *p++ = '"';
    p = copy(p, k);  // keys are our own ASCII field names
    *p++ = '"';
    *p++ = ':';
    pos_ = static_cast<std::size_t>(p - out_.data());
  }

  // A non-finite value writes nothing, which leaves its key without a value, so the text is
  // unusable once ok_ is false. Negative zero takes the floating-point path because the integer
  // cast would lose its sign: 42.0 gives 42, -0.0 gives -0.
  void number(double v) {
    if (!std::isfinite(v)) {
      ok_ = false;
      return;
    }
    char* p = room(32);
    // Whole numbers below 2^53 are exact as integers, and integer formatting
    // is several times cheaper than the shortest-round-trip search.
    const auto r = (v == std::trunc(v) && std::fabs(v) < 9007199254740992.0 && !(v == 0 && std::signbit(v)))
                       ? std::to_chars(p, p + 32, static_cast<std::int64_t>(v))
                       : std::to_chars(p, p + 32, v);
    pos_ = static_cast<std::size_t>(r.ptr - out_.data());
  }

  template <typename Int>
  void integer(Int v) {
    // The longest 64-bit values, signed minimum and unsigned maximum, take 20 characters.
    char* p = room(24);
    const auto r = std::to_chars(p, p + 24, v);
    pos_ = static_cast<std::size_t>(r.ptr - out_.data());
  }

  void boolean(bool v) { put(v ? std::string_view("true") : std::string_view("false")); }

  void text(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    // Copy runs that need no escape in one go.
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      // Unsigned, so that bytes from 0x80 up don't compare as negative; UTF-8 sequences pass
      // through unescaped and unchecked.
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
      // For a/b this writes a when the solidus is met, then the escape, and the b goes out with
      // the last run after the loop.
      put(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '/': put("\\/"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        default: {
          const char esc[] = {'\\', 'u', '0', '0', kHex[(u >> 4) & 0xF], kHex[u & 0xF]};
          put(std::string_view(esc, sizeof esc));
        }
      }
    }
    put(s.substr(run));
    put('"');
  }

  // Members
  void member(std::string_view k, double v) { key(k); number(v); }
  void member(std::string_view k, std::int64_t v) { key(k); integer(v); }
  void member(std::string_view k, std::uint64_t v) { key(k); integer(v); }
  void member(std::string_view k, bool v) { key(k); boolean(v); }
  void member(std::string_view k, const std::string& v) { key(k); text(v); }
  template <typename T>
  void member(std::string_view k, const std::optional<T>& v) {
    // An absent value drops the key too and leaves first_ alone, so the next member still gets its
    // comma right.
    if (v) member(k, *v);
  }

  void numbers(std::string_view k, const std::vector<double>& values) {
    key(k);
    put('[');
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) put(',');
      number(values[i]);
    }
    put(']');
  }

  void beginArray(std::string_view k) { key(k); put('['); }
  void endArray() { put(']'); first_ = false; }
  // Commas between elements come from the caller's argument, since first_ only tracks members
  // inside an object.
  void beginElement(bool firstElement) {
    if (!firstElement) put(',');
    begin();
  }
  void beginObject(std::string_view k) { key(k); begin(); }

 private:
  // Space for n more bytes at the write position. The buffer was sized by
  // textBound beforehand, so the growth here is only a guard.
  char* room(std::size_t n) {
    // Growing may move the storage, so a pointer from here is good only until the next call; that
    // is why the position is kept as an offset.
    if (pos_ + n > out_.size()) [[unlikely]]
      out_.resize(std::max(out_.size() * 2, pos_ + n));
    return out_.data() + pos_;
  }
  static char* copy(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }
  void put(std::string_view s) {
    copy(room(s.size()), s);
    pos_ += s.size();
  }

  std::size_t pos_ = 0;
  std::string& out_;
  bool first_ = true;
  bool ok_ = true;
};

// No snapshot's text is longer: every fixed member with its key and the
// longest number, each core and fan, and strings escaped at six bytes a byte.
std::size_t textBound(const Snapshot& s) {
  std::size_t strings = 0;
  // A string member added to encode belongs in this list as well, or the bound no longer covers
  // its escaped length.
  for (const std::string* t : {&s.host.model, &s.host.chip, &s.host.os, &s.network.iface, &s.network.ssid,
                               &s.network.kind, &s.network.ip, &s.network.router, &s.network.band, &s.network.phy})
    strings += t->size();
  if (s.battery) strings += s.battery->condition.size();
  for (const Fan& f : s.fans) strings += f.name.size();
  constexpr std::size_t kFixed = 80 * 56;  // members (about 70) times (key, quotes, colon, comma, number)
  // The 32 bytes number() asks for, plus a comma.
  constexpr std::size_t kPerCore = 33;
  constexpr std::size_t kPerFan = 5 * 48 + 4;
  // With 8 cores, two fans with 8-byte names and no other text: 4480 + 264 + 488 + 96 = 5328
  // bytes.
  return kFixed + s.cpu.cores.size() * kPerCore + s.fans.size() * kPerFan + 6 * strings;
}

}  // namespace

std::optional<std::string_view> SnapshotEncoder::encode(const Snapshot& s) {
  // The buffer only grows, so a steady stream sizes it once.
  if (const std::size_t bound = textBound(s); buffer_.size() < bound) buffer_.resize(bound);
  // A new writer for each call starts at position zero with ok_ set, so a refused snapshot doesn't
  // affect the next.
  JsonWriter w(buffer_);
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

  // Without a battery the whole object is left out, whereas a machine without fans still gets an
  // empty array.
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
  if (!w.ok()) return std::nullopt;
  // The buffer is usually longer than the text and may hold the tail of an earlier one, so the
  // length must come from the writer.
  return std::string_view(buffer_.data(), w.length());
}

}  // namespace pendra::collector
