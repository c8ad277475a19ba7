/*
 * Feeds machine descriptions as JSON text to the loader and checks both outcomes: a platform whose
 * parts answer with the described values, or one line of error that names the offending member.
 * Most tests go through `load`, which gives the text the name "m.json" and a clock that moves only
 * when a test advances it. The tagged-value test goes a level lower, parsing into a `Document` and
 * passing its root to `readValue` with a `Context` that carries the clock and collects the error.
 */
#include "platform/sim/fields.h"
#include "platform/sim/machine.h"

#include <gtest/gtest.h>

namespace pendra::platform::sim {
namespace {

// The text is passed directly, so "m.json" serves only as the prefix of errors. The default clock
// is built anew on each call, so two loads share time only when a test passes the same clock to
// both.
LoadResult load(const std::string& text, std::shared_ptr<Clock> clock = std::make_shared<ManualClock>()) {
  return loadMachineText(text, "m.json", std::move(clock));
}

TEST(SimulatedMachine, MalformedDescriptionsAreRefusedWithTheirPlace) {
  // Only the start of each error is given here. Ranges are checked against the tagged type:
  // 3000000000 is above the int32 maximum of 2147483647, and "abc" is refused because three digits
  // do not make whole bytes. `uptimeSec` is required once `processInfo` is present, although the
  // section itself may be left out.
  const std::pair<const char*, const char*> cases[] = {
      {"", "m.json: not valid JSON"},
      {"{\"sysctl\": {", "m.json: not valid JSON"},
      {"[]", "m.json: the description must be a JSON object"},
      {"{\"sysctrl\": {}}", "m.json: sysctrl: unknown section"},
      {"{\"description\": 5}", "m.json: description: expected a string"},
      {"{\"sysctl\": []}", "m.json: sysctl: expected an object"},
      {"{\"sysctl\": {\"hw.model\": 1.5}}", "m.json: sysctl.hw.model: expected a string, an integer"},
      {"{\"sysctl\": {\"x\": {\"$int32\": 3000000000}}}", "m.json: sysctl.x.$int32: out of range for int32"},
      {"{\"sysctl\": {\"x\": {\"$uint64\": -1}}}", "m.json: sysctl.x.$uint64: out of range for uint64"},
      {"{\"sysctl\": {\"x\": {\"$hex\": \"abc\"}}}", "m.json: sysctl.x.$hex: expected hexadecimal"},
      {"{\"sysctl\": {\"vm.swapusage\": {\"$swap\": {\"total\": 1}}}}", "m.json: sysctl.vm.swapusage.$swap.available: missing"},
      {"{\"processInfo\": {}}", "m.json: processInfo.uptimeSec: missing"},
      {"{\"processInfo\": {\"uptimeSec\": -1}}", "m.json: processInfo.uptimeSec: out of range"},
      {"{\"processInfo\": {\"uptimeSec\": 1, \"thermalState\": 4}}", "m.json: processInfo.thermalState: out of range"},
      {"{\"processInfo\": {\"uptimeSec\": 1, \"uptime\": 2}}", "m.json: processInfo.uptime: unknown member"},
  };
  for (const auto& [text, prefix] : cases) {
    const LoadResult r = load(text);
    EXPECT_FALSE(r.platform.has_value()) << text;
    // A prefix is compared, not the whole text, because the end of a message may carry further
    // detail, such as the kinds a value may have.
    EXPECT_TRUE(r.error.starts_with(prefix)) << text << " gave: " << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// The largest description allowed, one long array of the smallest items:
// every item arrives, and a problem at its far end is named by its place.
// (Once this took minutes: each closing object rescanned the array.)
TEST(SimulatedMachine, ALongArrayAtTheSizeLimitLoadsWhole) {
  const std::string head = R"({"hid": {"sensors": [)", tail = "]}}";
  std::string items = "{}";
  std::size_t count = 1;
  // The 3 is the next ",{}" and the 4 keeps room at the end. The loop stops at 1398092 items and
  // 4194299 bytes, so the second text below, five bytes longer with ",null", is exactly 4194304
  // bytes, or 4 MiB.
  while (head.size() + items.size() + 3 + tail.size() + 4 <= (4u << 20)) {
    items += ",{}";
    ++count;
  }
  const LoadResult r = load(head + items + tail);
  ASSERT_TRUE(r.platform.has_value()) << r.error;
  HIDEvents& hid = *r.platform->hid;
  const auto client = hid.createClient();
  ASSERT_TRUE(client.has_value());
  const auto services = hid.copyServices(*client);
  ASSERT_TRUE(services.has_value());
  EXPECT_EQ(services->size(), count);
  hid.releaseClient(*client);

  // Indexes start at zero, so the extra item after `count` good ones is reported as
  // sensors[count].
  const LoadResult bad = load(head + items + ",null" + tail);
  EXPECT_EQ(bad.error, "m.json: hid.sensors[" + std::to_string(count) + "]: null is not a value");
}

TEST(SimulatedMachine, MissingSectionsAreNotAvailable) {
  const LoadResult r = load("{}");
  ASSERT_TRUE(r.platform.has_value()) << r.error;
  Platform p = *r.platform;
  EXPECT_FALSE(p.sysctl->read("hw.model").has_value());
  EXPECT_FALSE(p.processInfo->systemUptime().has_value());
  // The thermal state has no absent form: without a section it reads 0, while the uptime and
  // sysctl values above come back empty.
  EXPECT_EQ(p.processInfo->thermalState(), 0);
}

TEST(SimulatedMachine, SysctlValuesKeepTheirWidth) {
  const LoadResult r = load(R"({"sysctl": {
      "text": "abc", "small": 1, "big": 8589934592, "neg": -1,
      "i64": {"$int64": -2}, "u32": {"$uint32": 4294967295},
      "swap": {"$swap": {"total": 4, "available": 3, "used": 1}}}})");
  ASSERT_TRUE(r.platform.has_value()) << r.error;
  Sysctl& s = *r.platform->sysctl;
  // A string is stored with its terminating zero, so three characters give four bytes.
  EXPECT_EQ(*s.read("text"), (Bytes{'a', 'b', 'c', 0}));
  // An untagged integer that fits 32 bits takes four bytes, lowest byte first.
  EXPECT_EQ(*s.read("small"), (Bytes{1, 0, 0, 0}));
  // 8589934592 is 2 * 2^32, too large for four bytes, so it widens to eight: the low four are zero
  // and the fifth holds the 2.
  EXPECT_EQ(*s.read("big"), (Bytes{0, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(*s.read("neg"), (Bytes{0xff, 0xff, 0xff, 0xff}));
  // The tag sets the width: -2 would fit in four bytes but `$int64` makes it eight.
  EXPECT_EQ(*s.read("i64"), (Bytes{0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(*s.read("u32"), (Bytes{0xff, 0xff, 0xff, 0xff}));
  const Bytes swap = *s.read("swap");
  // The size is asserted before any byte is indexed. The fields are eight bytes each in the order
  // total, available, used, so their low bytes sit at offsets 0, 8 and 16.
  ASSERT_EQ(swap.size(), 32u);
  EXPECT_EQ(swap[0], 4);
  EXPECT_EQ(swap[8], 3);
  EXPECT_EQ(swap[16], 1);
}

TEST(SimulatedMachine, UptimeAdvancesWithTheClock) {
  auto clock = std::make_shared<ManualClock>(50);
  const LoadResult r = load(R"({"processInfo": {"uptimeSec": 10, "thermalState": 3}})", clock);
  ASSERT_TRUE(r.platform.has_value()) << r.error;
  clock->advance(2.5);
  // Uptime counts from the moment of loading: 10 described plus 2.5 elapsed. The clock's starting
  // value of 50 does not enter into it.
  EXPECT_DOUBLE_EQ(*r.platform->processInfo->systemUptime(), 12.5);
  EXPECT_EQ(r.platform->processInfo->thermalState(), 3);
}

TEST(SimulatedMachine, AStillUptimeAndTheSystemsName) {
  auto clock = std::make_shared<ManualClock>(50);
  // The raw string needs the delimiter j because the distribution name ends in a parenthesis
  // followed by a quote, which would close a plain raw string.
  const LoadResult r = load(
      R"j({"processInfo": {"uptimeSec": 10.25, "uptimeGrows": false, "distribution": "Debian GNU/Linux 13 (trixie)"}})j",
      clock);
  ASSERT_TRUE(r.platform.has_value()) << r.error;
  clock->advance(2.5);
  EXPECT_EQ(*r.platform->processInfo->systemUptime(), 10.25);
  EXPECT_EQ(r.platform->processInfo->distributionName(), "Debian GNU/Linux 13 (trixie)");
  // Without them: a growing uptime, and a Mac.
  const LoadResult mac = load(R"({"processInfo": {"uptimeSec": 1}})", clock);
  ASSERT_TRUE(mac.platform.has_value()) << mac.error;
  EXPECT_FALSE(mac.platform->processInfo->distributionName());
}

// A value as the loader's parser gives it; null, which the parser refuses,
// is the empty node.
const Node& parsed(Document& doc, std::string_view text) {
  if (text != "null") {
    EXPECT_EQ(parseDocument(text, 32, doc), "") << text;
  }
  return doc.root;
}

TEST(SimulatedMachine, TaggedValuesKeepTheirKind) {
  Context ctx;
  ctx.time.clock = std::make_shared<ManualClock>();
  Document doc;
  const auto v = readValue(ctx, parsed(doc, R"({"a": 1, "b": {"$uint": 2}, "c": 2.5, "d": {"$double": 3},
      "e": {"$int": -4}, "f": [true, "x"], "g": {"$data": "00ff"}, "h": 18446744073709551615})"), "v");
  ASSERT_TRUE(v.has_value()) << ctx.error;
  const Dict& d = *v->asDict();
  // A plain small integer is signed. The kind becomes unsigned only by tag, as with b, or when the
  // number is too large for a signed 64-bit integer, as with h, which is 2^64 - 1.
  EXPECT_TRUE(d.find("a")->isSigned());
  EXPECT_EQ(*d.find("b")->asUnsigned(), 2u);
  EXPECT_TRUE(d.find("c")->isDouble());
  // The tag decides the kind even though 3 is written without a fraction.
  EXPECT_EQ(*d.find("d")->asDouble(), 3.0);
  EXPECT_EQ(*d.find("e")->asSigned(), -4);
  EXPECT_EQ(d.find("f")->asList()->size(), 2u);
  EXPECT_EQ(*d.find("g")->asBytes(), (Bytes{0, 0xff}));
  EXPECT_TRUE(d.find("h")->isUnsigned());

  for (const char* bad : {R"({"$uint": -1})", R"({"$data": "0"})", R"({"$what": 1})", "null"}) {
    // A fresh context for each text keeps an earlier error from satisfying the check that this one
    // was reported.
    Context c;
    c.time = ctx.time;
    Document badDoc;
    EXPECT_FALSE(readValue(c, parsed(badDoc, bad), "v").has_value()) << bad;
    EXPECT_FALSE(c.error.empty()) << bad;
  }
}

}  // namespace
}  // namespace pendra::platform::sim
