// The recording machine and --describe in the process: what the redactor
// replaces and keeps, an SMC write that never reaches the machine, and a
// source that stops answering part way through.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "collector/describe.h"
#include "hw/codecs.h"
#include "hw/smcclient.h"
#include "platform/record/record.h"
#include "platform/record/redact.h"
#include "platform/sim/virtualsmc.h"
#include "tests/support/capture.h"
#include "tests/support/simulated.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::record {
namespace {

// With redaction on, equal inputs get equal placeholders, and the notation is kept: a hardware
// address written with dashes gets a placeholder with dashes.
TEST(Redactor, TextsKeepWhatIdentifiesNothing) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"gateway 10.0.0.1, again 10.0.0.1", "gateway 240.0.0.2, again 240.0.0.2"},
      {"mask 255.255.255.0 loop 127.0.0.1 any 0.0.0.0 all 255.255.255.255",
       "mask 255.255.255.0 loop 127.0.0.1 any 0.0.0.0 all 255.255.255.255"},
      {"macOS 14.5.1, build 23F79, 1.2.3.4.5", "macOS 14.5.1, build 23F79, 1.2.3.4.5"},
      {"at 10.1.2.3.", "at 240.0.0.2."},
      {"en0 a1:b2:c3:d4:e5:f6 up", "en0 02:00:00:00:00:01 up"},
      {"A1-B2-C3-D4-E5-F6", "02-00-00-00-00-01"},
      {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", "00000000-0000-4000-8000-000000000001"},
      {"fe80::1c2a:3bff:fe4d:5e6f%en0 and ::1 and ::", "100::1%en0 and ::1 and ::"},
      {"at 12:30:45 on cafe:beef", "at 12:30:45 on cafe:beef"},
      {"mapped ::ffff:10.0.0.5, after a name bad:10.0.0.6", "mapped 100::1, after a name bad:240.0.0.2"},
      {"mybox.local MYBOX mybox2 themybox", "host-1.local host-1 mybox2 themybox"},
      {"/Users/alice/Library", "/Users/user-1/Library"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    // A fresh Redactor for each case, because it remembers what it has handed out; a shared one
    // would carry the numbering from row to row.
    Redactor r(true, {{Identity::HostName, "mybox"}, {Identity::UserName, "alice"}});
    EXPECT_EQ(r.text(c.in), c.out) << c.in;
  }
}

// False as the first argument turns replacement off, even for the names given. The byte 0xFF still
// becomes U+FFFD, because the result has to be valid UTF-8.
TEST(Redactor, KeptTextsAreOnlyMadeValid) {
  Redactor r(false, {{Identity::HostName, "mybox"}});
  EXPECT_EQ(r.text("mybox at 10.0.0.1 \xFF"), "mybox at 10.0.0.1 \xEF\xBF\xBD");
  EXPECT_EQ(r.whole(Identity::NetworkName, "Home"), "Home");
}

TEST(Redactor, APlaceholderIsNeverAValueTheMachineShowed) {
  Redactor r(true, {});
  // The first placeholder would be 240.0.0.2, which is this machine's own.
  EXPECT_EQ(r.text("240.0.0.2"), "240.0.0.3");
  EXPECT_EQ(r.text("10.0.0.1"), "240.0.0.4");
  // The machine's own name has the form of the first placeholder, so numbering moves on to host-2.
  EXPECT_EQ(r.whole(Identity::HostName, "host-1"), "host-2");
}

// The key decides what a value is, and its kind decides the form of the placeholder: text stays
// text, and bytes stay bytes of the same length.
TEST(Redactor, ValuesByTheirKeysAndKinds) {
  Redactor r(true, {});
  Dict d;
  d.set("Serial Number", "C02XYZ");
  d.set("IOMACAddress", Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
  d.set("BatterySerialNumber", Bytes{1, 2, 3});
  d.set("IOPlatformUUID", "1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
  d.set("Voltage", 12000);
  d.set("Nothing", std::nan(""));
  Dict tag;
  // A member named like one of the description format's own number tags. It is dropped and leaves
  // an empty dictionary, which cannot be mistaken for the number 5 when read back.
  tag.set("$uint", 5);
  d.set("LooksLikeATag", tag);
  const auto v = r.value(Value(d));
  ASSERT_TRUE(v && v->isDict());
  const Dict& out = *v->asDict();
  EXPECT_EQ(*out.find("Serial Number")->asText(), "serial-1");
  EXPECT_EQ(*out.find("IOMACAddress")->asBytes(), (Bytes{0x02, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ(out.find("BatterySerialNumber")->asBytes()->size(), 3u);
  EXPECT_EQ(*out.find("IOPlatformUUID")->asText(), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(*out.find("Voltage")->asSigned(), 12000);
  EXPECT_EQ(out.find("Nothing"), nullptr);  // no JSON number holds it
  ASSERT_NE(out.find("LooksLikeATag"), nullptr);
  EXPECT_TRUE(out.find("LooksLikeATag")->asDict()->empty());
}

// Nests the leaf in four more lists than the limit, then walks down the result until a list is
// empty or the value is no list.
TEST(Redactor, DeepValuesEndWhereADescriptionStops) {
  Value v = Value("leaf");
  for (std::size_t i = 0; i < Redactor::kMaxDepth + 4; ++i) v = Value(List{v});
  Redactor r(false, {});
  auto out = r.value(v);
  std::size_t depth = 0;
  while (out && out->isList() && !out->asList()->empty()) {
    out = out->asList()->front();
    ++depth;
  }
  EXPECT_LT(depth, Redactor::kMaxDepth);
}

TEST(RecordingSMC, AWriteNeverReachesTheMachine) {
  // The key is writable and starts at 0, so a value still at 0 afterwards cannot be put down to
  // the machine refusing the write.
  auto m = testing::simulated(R"({"smc": {"keys": {"F0md": {"type": "ui8 ", "value": 0, "writable": true}}}})");
  // Kept to read the key directly from the simulated machine, past the recorder that wraps it.
  auto* smc = dynamic_cast<sim::VirtualSMC*>(m.p.smc.get());
  ASSERT_NE(smc, nullptr);
  Recording rec(m.p, {});
  auto conn = hw::smcOpen(*rec.platform().smc);
  ASSERT_TRUE(conn);
  hw::smcWriteNumber(*rec.platform().smc, *conn, "F0md", 1);
  EXPECT_EQ(smc->value("F0md"), Bytes{0});
  rec.platform().smc->close(*conn);
}

// An SMC that stops answering after a few exchanges.
class FailingSMC final : public SMCTransport {
 public:
  FailingSMC(std::shared_ptr<SMCTransport> inner, int answers) : inner_(std::move(inner)), left_(answers) {}
  std::optional<std::uint32_t> openService(std::string_view c) override { return inner_->openService(c); }
  int callStructMethod(std::uint32_t conn, std::uint32_t sel, const SMCBlock& in, SMCBlock& out) override {
    // The count is tested before it is lowered, so with 5 the first five calls go through and the
    // sixth is refused. Opening and closing are not counted.
    if (left_-- <= 0) return kSmcCallBadArgument;
    return inner_->callStructMethod(conn, sel, in, out);
  }
  void close(std::uint32_t conn) override { inner_->close(conn); }

 private:
  std::shared_ptr<SMCTransport> inner_;
  int left_;
};

TEST(Describe, ASourceThatStopsPartWayFailsWithOneLineAndNoFile) {
  const auto clock = std::make_shared<ManualClock>(100);
  Platform p = testing::simulatedFile(PENDRA_SOURCE_DIR "/examples/machines/macbook-pro-m2.json", clock);
  // The wrapper holds its own reference to the original transport, which therefore survives the
  // assignment to p.smc.
  p.smc = std::make_shared<FailingSMC>(p.smc, 5);
  testing::TempFolder folder;
  const std::string target = folder.file("machine.json");
  testing::Capture out, err;
  const auto args = collector::describeArgs({"pendra-sensors", "--describe", target, "--snapshot", folder.file("s.json")});
  ASSERT_TRUE(args);
  EXPECT_EQ(collector::runDescribe(*args, p, out.file(), err.file()), 1);
  const std::string message = err.text();
  // rfind() with position 0 matches only at the start of the text. The key's name is left out of
  // the comparison.
  EXPECT_EQ(message.rfind("pendra-sensors: --describe: smc: the SMC stopped answering at key ", 0), 0u) << message;
  // The first line break is also the last character, so the message is exactly one line.
  EXPECT_EQ(message.find('\n'), message.size() - 1);
  // Neither the description nor the snapshot may be left behind, not even in part.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST(Describe, Arguments) {
  // A word starting with a dash is not taken as the path, except "-" alone, which means standard
  // output. Only one of the two outputs may go there. Options that ask for repeated output are
  // refused, but "--watcher" is not mistaken for "--watch".
  const struct {
    std::vector<std::string> args;
    bool asked;
    std::optional<std::string> path;
    std::string error;
  } cases[] = {
      {{"p"}, false, std::nullopt, ""},
      {{"p", "--describe"}, true, std::nullopt, ""},
      {{"p", "--describe", "m.json", "--fan-keys"}, true, "m.json", ""},
      {{"p", "--describe", "--keep-identity"}, true, std::nullopt, ""},
      {{"p", "--describe=m.json"}, true, "m.json", ""},
      {{"p", "--describe="}, true, "", "--describe: an empty path"},
      {{"p", "--describe", "--snapshot"}, true, std::nullopt, "--snapshot needs a value"},
      {{"p", "--describe", "-", "--snapshot", "-"}, true, "-",
       "--describe and --snapshot: both on standard output; name a file for one"},
      {{"p", "--watch", "1000", "--describe", "m.json"}, true, "m.json", "--describe takes one snapshot: not with --watch"},
      {{"p", "--describe", "--format=prometheus"}, true, std::nullopt,
       "--describe takes one snapshot: not with --format"},
      {{"p", "--describe", "--listen", "127.0.0.1:9100"}, true, std::nullopt,
       "--describe takes one snapshot: not with --listen"},
      {{"p", "--describe", "--watcher"}, true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto a = collector::describeArgs(c.args);
    ASSERT_EQ(a.has_value(), c.asked) << c.args.back();
    // Without --describe there is no result to look into, and the assertion above has confirmed
    // that none was expected.
    if (!a) continue;
    EXPECT_EQ(a->path, c.path) << c.args.back();
    EXPECT_EQ(a->error, c.error) << c.args.back();
  }
}

}  // namespace
}  // namespace pendra::platform::record
