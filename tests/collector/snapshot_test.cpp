/*
 * Checks how a machine snapshot is built, first through the pure helpers and then through
 * snapshot() on simulated platforms driven by a manual clock. Rates come from comparing a reading
 * with a reference that the caller keeps: counterRates reads and replaces it on each call, and
 * SampleState holds one for the network and one for the disks between snapshots. A test that
 * expects a rate must therefore take two snapshots with the same state and advance the clock
 * between them. The later tests put counting registry and SMC objects into the platform to see
 * what a snapshot asks for and whether it closes what it opens.
 */
#include "collector/snapshot.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/sysctl.h"
#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

// Feeds each case's steps through one reference, so a step's expected rate depends on the steps
// before it. The reference must be replaced even when the step gives no rate.
TEST(CounterRates, AgainstThePreviousSample) {
  struct Step {
    // Seconds; the wanted rates below are per second of the difference between two of these.
    double at;
    std::uint64_t first, second;
    double wantFirst, wantSecond;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  // In the 0.15 s case the middle reading gives zero yet replaces the reference, so the last rate
  // is (2500 - 2000) / 1 s = 500, not growth since the first reading. Growth of 100 over 0.25 s
  // gives 400. The exact limit is tested from time 0 because 10.2 - 10.0 falls slightly below 0.2
  // in floating point and would miss the boundary. Where one counter drops from 5000 to 1000, the
  // other still gives (300 - 100) / 2 s = 100.
  const Case cases[] = {
      {"first sample has no rate", {{10.0, 1000, 50, 0, 0}}},
      {"one second apart", {{10.0, 1000, 50, 0, 0}, {11.0, 3000, 150, 2000, 100}}},
      {"0.15 s apart gives zero and becomes the reference",
       {{10.0, 1000, 0, 0, 0}, {10.15, 2000, 0, 0, 0}, {11.15, 2500, 0, 500, 0}}},
      {"just over 0.2 s counts", {{10.0, 0, 0, 0, 0}, {10.25, 100, 0, 400, 0}}},
      {"exactly 0.2 s gives zero", {{0.0, 0, 0, 0, 0}, {0.2, 100, 0, 0, 0}}},
      {"counter going down gives zero for that counter only",
       {{10.0, 5000, 100, 0, 0}, {12.0, 1000, 300, 0, 100}, {13.0, 1500, 300, 500, 0}}},
      {"clock moving backwards gives zero", {{10.0, 0, 0, 0, 0}, {9.0, 100, 100, 0, 0}}},
  };
  for (const auto& c : cases) {
    // Starts empty for each case, which is what makes step 0 a first sample with no rate.
    std::optional<CounterReference> prev;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const Rates r = counterRates(prev, {{"en0", s.first, s.second}}, s.at);
      EXPECT_DOUBLE_EQ(r.first, s.wantFirst) << c.what << " step " << i;
      EXPECT_DOUBLE_EQ(r.second, s.wantSecond) << c.what << " step " << i;
      // Holds after every step, including those with a zero rate, a falling counter or a clock
      // that went back; the next step is measured from this reading.
      ASSERT_TRUE(prev.has_value());
      EXPECT_EQ(prev->sources.at("en0"), std::make_pair(std::optional(s.first), std::optional(s.second)));
      EXPECT_EQ(prev->at, s.at);
    }
  }
}

// A rate only between two readings of the same counter of the same source:
// a source that could not be read, went missing or appears never lends its
// lifetime counter to a rate.
TEST(CounterRates, OnlyBetweenTwoReadingsOfTheSameSource) {
  using Sources = std::vector<SourceCounters>;
  struct Step {
    Sources sources;
    double wantFirst, wantSecond;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;  // one second apart
  };
  // Large enough that a lifetime total mistaken for growth would show up as an enormous rate
  // instead of the small ones expected.
  const std::uint64_t lifetime = 800000000000;  // bytes since boot
  // When sdb returns after a gap it adds nothing, so that step's rate is sda's 1600 - 1500 = 100;
  // one step later sdb adds its own 30 - 10 = 20. When en0 falls from 4000000000 to 5 it counts as
  // zero and en1 still gives 400 - 100 = 300. The repeated en0 is summed before comparing: (15 +
  // 25) - (10 + 20) = 10.
  const Case cases[] = {
      {"a reading that failed, then one that succeeds",
       {{{{"eth0", lifetime, lifetime}}, 0, 0}, {{}, 0, 0}, {{{"eth0", lifetime + 100, lifetime}}, 0, 0},
        {{{"eth0", lifetime + 300, lifetime + 50}}, 200, 50}}},
      {"one source's line missing for a sample",
       {{{{"sda", 1000, 2000}, {"sdb", lifetime, lifetime}}, 0, 0},
        {{{"sda", 1500, 2000}}, 500, 0},
        {{{"sda", 1600, 2000}, {"sdb", lifetime + 10, lifetime}}, 100, 0},
        {{{"sda", 1600, 2000}, {"sdb", lifetime + 30, lifetime + 7}}, 20, 7}}},
      {"the counted interface changes with the default route",
       {{{{"eth0", 5000, 5000}}, 0, 0}, {{{"wlan0", lifetime, lifetime}}, 0, 0},
        {{{"wlan0", lifetime + 64, lifetime + 32}}, 64, 32}}},
      {"a counter the source stops giving, and gives again",
       {{{{"d1", 100, 100}}, 0, 0}, {{{"d1", 150, std::nullopt}}, 50, 0}, {{{"d1", 160, lifetime}}, 10, 0},
        {{{"d1", 160, lifetime + 1}}, 0, 1}}},
      {"one source going down leaves the others' growth",
       {{{{"en0", 4000000000, 10}, {"en1", 100, 10}}, 0, 0}, {{{"en0", 5, 10}, {"en1", 400, 10}}, 300, 0}}},
      {"a source listed twice counts as one, summed",
       {{{{"en0", 10, 0}, {"en0", 20, 0}}, 0, 0}, {{{"en0", 15, 0}, {"en0", 25, 0}}, 10, 0}}},
  };
  for (const auto& c : cases) {
    std::optional<CounterReference> prev;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Samples are exactly one second apart, so each wanted rate equals the plain growth in
      // bytes.
      const Rates r = counterRates(prev, c.steps[i].sources, 100.0 + static_cast<double>(i));
      EXPECT_DOUBLE_EQ(r.first, c.steps[i].wantFirst) << c.what << " step " << i;
      EXPECT_DOUBLE_EQ(r.second, c.steps[i].wantSecond) << c.what << " step " << i;
    }
  }
}

// An identifier that matches nothing comes back unchanged, the empty one included. Matching
// respects case and starts at the beginning of the text, so "macbookpro18,3" and "XMac17,1" stay
// as they are, and so does "Mac17" without its comma.
TEST(PrettyModel, FirstMatchingRowWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"MacBookPro18,3", "MacBook Pro"}, {"Mac17,2", "MacBook Pro"},   {"Mac14,13", "Mac14,13"},
      {"MacPro7,1", "MacPro7,1"},         {"iMac21,1", "iMac"},         {"MacBookAir10,1", "MacBook Air"},
      {"Macmini9,1", "Mac mini"},         {"MacStudio1,1", "Mac Studio"}, {"", ""},
      {"macbookpro18,3", "macbookpro18,3"}, {"Mac17", "Mac17"},         {"XMac17,1", "XMac17,1"},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(prettyModel(id), want) << id;
}

// A flag of 1 decides alone, even with no model or brand. Otherwise the model must begin with
// "Mac", in that case, and the brand must not be Intel's: "iMac21,1" with flag 0 is refused
// although its brand says Apple M1. A flag of -1 does not count as set, so that row passes on its
// model.
TEST(AppleSilicon, FlagThenModelUnlessIntel) {
  struct Case {
    std::int64_t arm64;
    const char* model;
    const char* brand;
    bool want;
  };
  const Case cases[] = {
      {1, "iMac21,1", "Apple M1", true},
      {1, "", "", true},
      {0, "Mac14,2", "Apple M2", true},
      {0, "Macmini9,1", "", true},
      {0, "MacBookAir10,1", "Apple M1", true},
      {0, "iMac21,1", "Apple M1", false},
      {0, "", "", false},
      {0, "macBookPro", "", false},
      // Intel machines whose identifiers begin with "Mac".
      {0, "MacBookPro16,1", "Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz", false},
      {0, "Macmini8,1", "Intel(R) Core(TM) i7-8700B CPU @ 3.20GHz", false},
      {0, "MacPro7,1", "Intel(R) Xeon(R) W-3245 CPU @ 3.20GHz", false},
      {-1, "Mac14,2", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(appleSilicon(c.arm64, c.model, c.brand), c.want) << c.model << " / " << c.brand;
  }
}

// Only states 2 and 3 throttle; values outside 0 to 3 count as not throttling, so a plain "2 or
// more" test would wrongly accept 4.
TEST(Thermal, SeriousAndCriticalThrottle) {
  EXPECT_FALSE(thermal(0));
  EXPECT_FALSE(thermal(1));
  EXPECT_TRUE(thermal(2));
  EXPECT_TRUE(thermal(3));
  EXPECT_FALSE(thermal(4));
  EXPECT_FALSE(thermal(-1));
}

// Text ends at the first zero byte or at the end of the buffer, whichever comes first. Integers
// take as many bytes as fit, lowest first, and leave the rest zero. A missing name reads as empty
// text or 0.
TEST(Sysctl, ReadersFollowTheBufferRules) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto p = testing::simulated(R"({"sysctl": {
      "text": "Mac14,2",
      "embeddedZero": {"$hex": "41420043"},
      "noZero": {"$hex": "4142"},
      "badUtf8": {"$hex": "41ff42c3"},
      "empty": {"$hex": ""},
      "i32": -2,
      "u64": {"$uint64": 17179869184},
      "short": {"$hex": "0102"},
      "long": {"$hex": "0102030405060708090a"}
  }})", clock);
  auto& s = *p.sysctl;
  EXPECT_EQ(sysctlString(s, "text"), "Mac14,2");
  EXPECT_EQ(sysctlString(s, "embeddedZero"), "AB");
  EXPECT_EQ(sysctlString(s, "noZero"), "AB");
  // The bytes ff and the unfinished c3 at the end each become U+FFFD, which is EF BF BD in UTF-8.
  // The literal is split before B because B is also a hex digit and would be taken into the \xBD
  // escape.
  EXPECT_EQ(sysctlString(s, "badUtf8"), "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
  EXPECT_EQ(sysctlString(s, "empty"), "");
  EXPECT_EQ(sysctlString(s, "missing"), "");
  EXPECT_EQ(sysctlInt(s, "i32"), -2);
  EXPECT_EQ(sysctlU64(s, "i32"), 0xFFFFFFFEu);  // four bytes copied into a zeroed eight
  EXPECT_EQ(sysctlU64(s, "u64"), 17179869184u);
  EXPECT_EQ(sysctlInt(s, "u64"), 0);  // low four bytes of 0x4_0000_0000
  // Two bytes, 01 02, fill the low end of a zeroed integer: 0x0201 on a little-endian machine.
  EXPECT_EQ(sysctlInt(s, "short"), 0x0201);
  // Ten bytes are offered and the first eight kept; 09 and 0a are dropped.
  EXPECT_EQ(sysctlU64(s, "long"), 0x0807060504030201u);
  EXPECT_EQ(sysctlInt(s, "missing"), 0);
  EXPECT_EQ(sysctlU64(s, "missing"), 0u);
}

TEST(Snapshot, HostIdentityAndThrottling) {
  auto clock = std::make_shared<platform::ManualClock>(5000);
  auto p = testing::simulated(R"({
      "sysctl": {"hw.model": "MacBookPro18,3", "kern.osproductversion": "14.5",
                 "machdep.cpu.brand_string": "Apple M1 Pro", "hw.optional.arm64": 1},
      "processInfo": {"uptimeSec": 100.5, "thermalState": 2}})", clock);
  SampleState state;
  // Moves both the time and the simulated uptime: 100.5 + 2 gives the 102.5 below, and 5000 + 2
  // the time kept in the reference.
  clock->advance(2);
  const Snapshot s = snapshot(p, state);
  EXPECT_EQ(s.host.model, "MacBook Pro");
  EXPECT_EQ(s.host.chip, "Apple M1 Pro");
  EXPECT_EQ(s.host.os, "macOS 14.5");
  EXPECT_DOUBLE_EQ(s.host.uptimeSec, 102.5);
  EXPECT_TRUE(s.host.appleSilicon);
  EXPECT_TRUE(s.temperature.throttling);
  // A thermal state alone supplies no temperature, so the hourly peak stays absent, not zero.
  EXPECT_FALSE(s.temperature.peak1h.has_value());
  // The first snapshot sets the references for the next one.
  ASSERT_TRUE(state.prevNet.has_value());
  ASSERT_TRUE(state.prevDisk.has_value());
  EXPECT_EQ(state.prevNet->at, 5002);
}

TEST(Snapshot, NothingReadableGivesEmptyIdentity) {
  auto p = platform::unavailablePlatform(std::make_shared<platform::ManualClock>());
  SampleState state;
  const Snapshot s = snapshot(p, state);
  EXPECT_EQ(s.host.model, "");
  // The "macOS " prefix must not appear on its own when the version cannot be read.
  EXPECT_EQ(s.host.os, "");
  EXPECT_EQ(s.host.chip, "");
  EXPECT_FALSE(s.host.appleSilicon);
  EXPECT_FALSE(s.battery.has_value());
}

TEST(Snapshot, InterfaceNameFallsBackToTheCountedOne) {
  // A fragment without its outer braces, so that a case can append a networkStore member, leading
  // comma included, before the whole is wrapped into one object.
  const char* interfaces = R"("interfaces": [{"name": "en5", "link": {"rxBytes": 1000, "txBytes": 10, "rxPerSecond": 2000}}])";
  struct Case {
    const char* store;
    const char* want;
  };
  const Case cases[] = {
      {"", "en5"},
      {R"(, "networkStore": {"State:/Network/Global/IPv4": {"PrimaryInterface": "en0"}})", "en0"},
  };
  for (const auto& c : cases) {
    auto clock = std::make_shared<platform::ManualClock>();
    auto p = testing::simulated(("{" + std::string(interfaces) + c.store + "}").c_str(), clock);
    SampleState state;
    (void)snapshot(p, state);
    // The first snapshot only sets the reference. One second at rxPerSecond 2000 then grows the
    // counter by 2000, giving the same rate whichever name is shown.
    clock->advance(1.0);
    const Snapshot s = snapshot(p, state);
    EXPECT_EQ(s.network.iface, c.want);
    EXPECT_DOUBLE_EQ(s.network.downBps, 2000);
  }
}

// Passes on to the machine's registry, counting the looks for disks.
class CountingRegistry final : public platform::Registry {
 public:
  explicit CountingRegistry(std::shared_ptr<platform::Registry> inner) : inner_(std::move(inner)) {}
  std::optional<std::vector<platform::EntryId>> matchingServices(std::string_view className) override {
    // Other classes are looked up too, so only the block storage one is counted.
    if (className == platform::registry::kBlockStorageDriver) ++diskLooks;
    return inner_->matchingServices(className);
  }
  std::optional<platform::Dict> properties(platform::EntryId entry) override { return inner_->properties(entry); }
  int diskLooks = 0;

 private:
  std::shared_ptr<platform::Registry> inner_;
};

// A reading that no other follows has no rate to give: the disks' counters,
// which give nothing else, are not read; the rest is as in a stream's first.
TEST(Snapshot, AReadingTakenOnceLeavesTheDiskCountersAlone) {
  const char* machine = R"j({
      "sysctl": {"machdep.cpu.brand_string": "Apple M1"},
      "interfaces": [{"name": "en5", "link": {"rxBytes": 1000, "txBytes": 10}}],
      "registry": [{"class": "IOBlockStorageDriver",
                    "properties": {"Statistics": {"Bytes (Read)": 1000, "Bytes (Write)": 10}}}]})j";
  // Builds a fresh machine, clock and state each time, so both readings are first readings and
  // differ only in the once flag. The counting registry must be in place before the snapshot is
  // taken.
  const auto take = [&](bool once, int& looks) {
    auto p = testing::simulated(machine, std::make_shared<platform::ManualClock>());
    auto registry = std::make_shared<CountingRegistry>(p.registry);
    p.registry = registry;
    SampleState state;
    state.once = once;
    const Snapshot s = snapshot(p, state);
    looks = registry->diskLooks;
    return s;
  };
  int streamLooks = 0, onceLooks = 0;
  const Snapshot first = take(false, streamLooks);
  const Snapshot only = take(true, onceLooks);
  EXPECT_EQ(streamLooks, 1);
  EXPECT_EQ(onceLooks, 0);
  EXPECT_EQ(only.disk.readBps, 0);
  EXPECT_EQ(only.disk.writeBps, first.disk.writeBps);
  EXPECT_EQ(only.network.iface, "en5");  // the interfaces' counters still name one
  EXPECT_EQ(only.host.chip, first.host.chip);
}

// Counts how the snapshot uses the SMC service.
class CountingSMC final : public platform::SMCTransport {
 public:
  std::optional<std::uint32_t> openService(std::string_view name) override {
    // Only this service opens; any other name is reported as absent and not counted, so each count
    // stands for a connection that has to be closed.
    if (name != "AppleSMC") return std::nullopt;
    ++opened;
    return 7;
  }
  void close(std::uint32_t connection) override {
    // The number given out by openService must come back unchanged.
    EXPECT_EQ(connection, 7u);
    ++closed;
  }
  int opened = 0;
  int closed = 0;
};

TEST(Snapshot, ClosesEverySmcConnectionItOpens) {
  auto p = platform::unavailablePlatform(std::make_shared<platform::ManualClock>());
  auto smc = std::make_shared<CountingSMC>();
  p.smc = smc;
  SampleState state;
  (void)snapshot(p, state);
  (void)snapshot(p, state);
  // Requires at least one connection per snapshot on average; without it, the equality below would
  // also hold if nothing had been opened.
  EXPECT_GE(smc->opened, 2);
  EXPECT_EQ(smc->opened, smc->closed);
}

}  // namespace
}  // namespace pendra::collector
