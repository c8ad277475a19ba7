/*
 * Checks the JSON text that SnapshotEncoder makes from a Snapshot. Tests concerned with structure
 * or values parse the text again, while those concerned with spelling, such as escapes and number
 * format, compare the raw characters. The small helpers encode through a fresh encoder, and the
 * refusal test keeps one encoder across many failures to show that nothing is left behind.
 * Together they fix the rules a change must keep: absent optionals are left out, empty strings and
 * lists are written, and a double that is not finite refuses the whole snapshot.
 */
#include "collector/json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace pendra::collector {
namespace {

using nlohmann::json;

std::string encode(const Snapshot& s) {
  SnapshotEncoder enc;
  // EXPECT is used because an ASSERT cannot return from a function with a result. A refused
  // snapshot is therefore reported here and handed on as an empty string. The text is copied into
  // its own string, so the result does not depend on enc, which ends with this call.
  const auto text = enc.encode(s);
  EXPECT_TRUE(text.has_value());
  return text ? std::string(*text) : std::string();
}

// The text of one member of the encoded network object, found by key.
std::string networkMember(const Network& n, const std::string& key) {
  // Works on the raw text because parsing would hide what these tests look at: 2 and 2.0, or a
  // plain and an escaped solidus, read back the same.
  Snapshot s;
  s.network = n;
  const std::string text = encode(s);
  const std::string needle = "\"" + key + "\":";
  // The search starts at the network object, so that a member of the same name in an earlier
  // object is not taken.
  const auto at = text.find(needle, text.find("\"network\":"));
  if (at == std::string::npos) return "<absent>";
  const auto start = at + needle.size();
  auto end = start;
  bool inString = false;
  // Stops at the first comma or closing brace outside a string. That suits numbers and strings,
  // but a list or an object as the value would be cut short.
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (inString) {
      // Steps over the escaped character, so that the quote in \" does not end the string and a
      // comma after it is still taken as text.
      if (c == '\\') ++end;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == ',' || c == '}') {
      break;
    }
  }
  return text.substr(start, end - start);
}

TEST(SnapshotEncoder, DefaultSnapshotIsCompactAndComplete) {
  const std::string text = encode(Snapshot{});
  // Fixes the member order and the absence of whitespace, which a parsed comparison would not
  // notice. Optionals without a value leave gpu and power as empty objects and battery out
  // entirely.
  EXPECT_EQ(text,
            "{\"host\":{\"model\":\"\",\"chip\":\"\",\"os\":\"\",\"uptimeSec\":0,\"appleSilicon\":false},"
            "\"cpu\":{\"percent\":0,\"user\":0,\"sys\":0,\"load\":0,\"cores\":[],\"perfCount\":0,\"effCount\":0},"
            "\"temperature\":{\"throttling\":false},"
            "\"memory\":{\"usedBytes\":0,\"totalBytes\":0,\"cachedBytes\":0,\"swapUsedBytes\":0,\"activeBytes\":0,"
            "\"wiredBytes\":0,\"compressedBytes\":0},"
            "\"gpu\":{},\"power\":{},"
            "\"disk\":{\"readBps\":0,\"writeBps\":0},"
            "\"network\":{\"downBps\":0,\"upBps\":0,\"iface\":\"\",\"ssid\":\"\",\"kind\":\"\",\"ip\":\"\",\"router\":\"\","
            "\"band\":\"\",\"phy\":\"\"},"
            "\"fans\":[]}");
}

TEST(SnapshotEncoder, BatteryPresenceDecidesTheTenthMember) {
  Snapshot s;
  EXPECT_EQ(json::parse(encode(s)).size(), 9u);
  s.battery = Battery{87, 54, true, 312, "Normal"};
  const auto doc = json::parse(encode(s));
  EXPECT_EQ(doc.size(), 10u);
  EXPECT_EQ(doc["battery"], json::parse(R"({"health":87,"charge":54,"charging":true,"cycles":312,"condition":"Normal"})"));
}

TEST(SnapshotEncoder, PresentOptionalsAndListsAreWritten) {
  Snapshot s;
  s.cpu.cores = {12.5, 0, 100};
  s.temperature.celsius = 48.25;
  s.gpu = GPU{33.0, 10, std::nullopt};
  s.power.cpuWatts = 4.5;
  // The largest 64-bit unsigned value. A double cannot hold it, so a detour through floating point
  // on the way out would show up in the comparison below.
  s.disk.freeBytes = 18446744073709551615ull;
  s.fans = {Fan{"Left", 1200, 1200, 5779, 0}, Fan{"Right", 1310.5, 1200, 6241, 1}};
  const auto doc = json::parse(encode(s));
  EXPECT_EQ(doc["cpu"]["cores"], json::parse("[12.5,0,100]"));
  EXPECT_EQ(doc["temperature"], json::parse(R"({"celsius":48.25,"throttling":false})"));
  EXPECT_EQ(doc["gpu"], json::parse(R"({"percent":33,"cores":10})"));
  EXPECT_EQ(doc["power"], json::parse(R"({"cpuWatts":4.5})"));
  EXPECT_EQ(doc["disk"]["freeBytes"].get<std::uint64_t>(), 18446744073709551615ull);
  // Each optional is decided by itself: freeBytes is written while totalBytes beside it stays out.
  EXPECT_FALSE(doc["disk"].contains("totalBytes"));
  ASSERT_EQ(doc["fans"].size(), 2u);
  EXPECT_EQ(doc["fans"][1], json::parse(R"({"name":"Right","rpm":1310.5,"minRpm":1200,"maxRpm":6241,"index":1})"));
}

TEST(SnapshotEncoder, NetworkWithoutWifiNumbersHasNineMembers) {
  Snapshot s;
  // Seven strings and the two rates make nine. Strings are written even when empty, whereas rssi,
  // channel and txMbps are optionals and stay out.
  s.network.iface = "en0";
  EXPECT_EQ(json::parse(encode(s))["network"].size(), 9u);
}

struct MemberCase {
  const char* what;
  Network network;
  const char* key;
  const char* text;
};

// Lets a table row build a Network with one field set. A lambda without captures converts to the
// plain function pointer.
Network with(void (*set)(Network&)) {
  Network n;
  set(n);
  return n;
}

TEST(SnapshotEncoder, ValuesAreWrittenByTheRules) {
  // Doubles take the shortest text that reads back the same, so 0.1 + 0.2 needs all 17 digits
  // while 2.0 is just 2. The string with a nul byte is given its length, as a plain literal would
  // end at that byte.
  const MemberCase cases[] = {
      {"negative integer", with([](Network& n) { n.rssi = -61; }), "rssi", "-61"},
      {"zero double", with([](Network& n) { n.downBps = 0; }), "downBps", "0"},
      {"whole double without point", with([](Network& n) { n.upBps = 2.0; }), "upBps", "2"},
      {"fraction", with([](Network& n) { n.txMbps = 866.7; }), "txMbps", "866.7"},
      {"shortest round trip", with([](Network& n) { n.downBps = 0.1 + 0.2; }), "downBps", "0.30000000000000004"},
      {"large magnitude", with([](Network& n) { n.downBps = 1e300; }), "downBps", "1e+300"},
      {"tiny magnitude", with([](Network& n) { n.downBps = 5e-324; }), "downBps", "5e-324"},
      {"solidus escaped", with([](Network& n) { n.ssid = "a/b"; }), "ssid", R"("a\/b")"},
      {"quote and backslash", with([](Network& n) { n.ssid = "say \"hi\" \\o/"; }), "ssid", R"("say \"hi\" \\o\/")"},
      {"short control escapes", with([](Network& n) { n.ssid = "\n\r\t\b\f"; }), "ssid", R"("\n\r\t\b\f")"},
      {"other controls as \\u", with([](Network& n) { n.ssid = std::string("\x01\x1f", 2); }), "ssid",
       R"("\u0001\u001f")"},
      {"nul byte kept", with([](Network& n) { n.ssid = std::string("a\0b", 3); }), "ssid", R"("a\u0000b")"},
      {"non-ASCII unescaped", with([](Network& n) { n.ssid = "Caf\xC3\xA9 \xE2\x98\x95"; }), "ssid",
       "\"Caf\xC3\xA9 \xE2\x98\x95\""},
      {"DEL unescaped", with([](Network& n) { n.ssid = std::string(1, '\x7f'); }), "ssid", "\"\x7f\""},
      {"empty string written", with([](Network& n) { n.band = ""; }), "band", R"("")"},
      {"absent optional left out", with([](Network& n) { n.channel = std::nullopt; }), "channel", "<absent>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(networkMember(c.network, c.key), c.text) << c.what;
  }
}

TEST(SnapshotEncoder, DoublesReadBackExactly) {
  for (const double v : {1.0 / 3, 2785280000.0, 1e21, 123456789.125, -0.5, 6.02214076e23}) {
    Snapshot s;
    s.host.uptimeSec = v;
    // Compared without tolerance: the written digits must lead back to the identical double, also
    // for 1.0 / 3, which has no finite decimal form.
    EXPECT_EQ(json::parse(encode(s))["host"]["uptimeSec"].get<double>(), v);
  }
}

TEST(SnapshotEncoder, AnyNonFiniteDoubleRefusesTheWholeSnapshot) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  using Set = void (*)(Snapshot&, double);
  // One field for each way a double can be held: directly in an object, inside a list, in an
  // optional, and in a fan within the fans list.
  const Set fields[] = {
      [](Snapshot& s, double v) { s.host.uptimeSec = v; },
      [](Snapshot& s, double v) { s.cpu.cores = {1, v}; },
      [](Snapshot& s, double v) { s.temperature.celsius = v; },
      [](Snapshot& s, double v) { s.power.watts = v; },
      [](Snapshot& s, double v) { s.network.txMbps = v; },
      [](Snapshot& s, double v) { s.fans = {Fan{"Left", v, 0, 0, 0}}; },
      [](Snapshot& s, double v) { s.disk.writeBps = v; },
  };
  // Shared by all seven fields with three bad values each, so it has refused 21 snapshots before
  // the good one.
  SnapshotEncoder enc;
  for (const Set set : fields) {
    for (const double bad : {nan, inf, -inf}) {
      Snapshot s;
      set(s, bad);
      EXPECT_FALSE(enc.encode(s).has_value());
    }
  }
  // The encoder is reused: a good snapshot after a bad one encodes normally.
  const auto text = enc.encode(Snapshot{});
  ASSERT_TRUE(text.has_value());
  // Only the syntax is checked, without throwing; remains of a refused snapshot in front of the
  // new text would make it invalid.
  EXPECT_TRUE(json::accept(*text));
}

}  // namespace
}  // namespace pendra::collector
