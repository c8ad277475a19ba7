// Interfaces, network store, Wi-Fi and volumes of the simulated machine.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::platform::sim {
namespace {

using pendra::testing::simulated;

// A repeated name is kept as a separate entry, in the order described.
TEST(SimInterfaces, CountersGrowAndWrapAt32Bits) {
  auto f = simulated(R"j({"interfaces": [
      {"name": "en0", "link": {"rxBytes": 4294967000, "txBytes": 5, "rxPerSecond": 1000, "txPerSecond": 2.5}},
      {"name": "en0"},
      {"name": "en1", "link": {}}]})j");
  auto list = f.p.interfaces->list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].link->rxBytes, 4294967000u);
  // An interface without a link member has no counters, while an empty link, as on en1, has
  // counters that start at zero.
  EXPECT_FALSE((*list)[1].link);
  EXPECT_EQ((*list)[2].link->rxBytes, 0u);
  f.clock->advance(1.0);
  list = f.p.interfaces->list();
  EXPECT_EQ((*list)[0].name, "en0");
  // 4294967000 + 1000 passes 2^32 by 704. The sent bytes come to 5 + 2.5 = 7.5 and are cut to 7.
  EXPECT_EQ((*list)[0].link->rxBytes, 704u);
  EXPECT_EQ((*list)[0].link->txBytes, 7u);
}

TEST(SimInterfaces, WideCountersStayExactAndGiveTheirLowHalves) {
  auto m = simulated(R"({"interfaces": [{"name": "eth0", "link": {"rxBytes64": 18014398509481985, "txBytes": 7,
                                                                   "rxPerSecond": 1000}}]})");
  m.clock->advance(2);
  const auto list = m.p.interfaces->list();
  ASSERT_TRUE(list && list->size() == 1 && (*list)[0].link);
  const LinkCounters& c = *(*list)[0].link;
  // The start is 2^54 + 1, which a double would round, so arithmetic done in doubles would lose
  // the last byte.
  EXPECT_EQ(c.rxBytes64, 18014398509481985ull + 2000);  // beyond 2^54, still to the byte
  // 2^54 is a multiple of 2^32, so the low half is 1 + 2000 = 2001.
  EXPECT_EQ(c.rxBytes, static_cast<std::uint32_t>(18014398509481985ull + 2000));
  // Only the direction described with a 64-bit member has a wide counter.
  EXPECT_FALSE(c.txBytes64);
  EXPECT_EQ(c.txBytes, 7u);
}

TEST(SimInterfaces, WithoutTheSectionTheListFails) { EXPECT_FALSE(simulated("{}").p.interfaces->list()); }

TEST(SimNetworkStore, ValuesByKey) {
  auto f = simulated(R"j({"networkStore": {"State:/Network/Global/IPv4": {"Router": "10.0.0.1", "Count": {"$uint": 2}}}})j");
  // Without the section open itself fails, as the last check shows; with it, an undescribed key
  // yields no value.
  ASSERT_TRUE(f.p.networkStore->open("pendra"));
  const auto global = f.p.networkStore->copyValue("State:/Network/Global/IPv4");
  ASSERT_TRUE(global && global->isDict());
  EXPECT_EQ(*global->asDict()->find("Router")->asText(), "10.0.0.1");
  // The $uint wrapper makes the number an unsigned value in the store.
  EXPECT_TRUE(global->asDict()->find("Count")->isUnsigned());
  EXPECT_FALSE(f.p.networkStore->copyValue("State:/Network/Interface/en0/IPv4"));
  EXPECT_FALSE(simulated("{}").p.networkStore->open("pendra"));
}

TEST(SimWifi, InterfaceAsDescribed) {
  auto f = simulated(R"j({"wifi": {"powerOn": true, "name": "en0", "ssid": "Harbor", "rssi": -61, "noise": -92,
      "transmitRate": 866.7, "channel": {"number": 36, "widthCode": 3, "bandCode": 2}, "phyMode": 5}})j");
  const auto w = f.p.wifi->defaultInterface();
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->powerOn);
  EXPECT_EQ(w->name, "en0");
  EXPECT_EQ(w->ssid, "Harbor");
  EXPECT_EQ(w->rssi, -61);
  EXPECT_EQ(w->noise, -92);
  EXPECT_EQ(w->transmitRate, 866.7);
  ASSERT_TRUE(w->channel);
  EXPECT_EQ(w->channel->number, 36);
  EXPECT_EQ(w->channel->widthCode, 3);
  EXPECT_EQ(w->channel->bandCode, 2);
  EXPECT_EQ(w->phyMode, 5);

  // Wi-Fi switched off is still an interface, with its undescribed members absent. Only a missing
  // section leaves no interface at all.
  const auto off = simulated(R"j({"wifi": {"powerOn": false}})j").p.wifi->defaultInterface();
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->powerOn);
  EXPECT_FALSE(off->name);
  EXPECT_FALSE(off->channel);
  EXPECT_FALSE(simulated("{}").p.wifi->defaultInterface());
}

// A path belongs to the deepest mount point that holds it, matched by whole path components.
// /Volumes/Backup/y must not fall to /Volumes/Back, although that is a prefix of its text, and
// /Users/me falls back to the root.
TEST(SimVolumes, DeepestMountPointHoldsThePath) {
  auto f = simulated(R"j({"volumes": {"/": {"available": 1, "total": 2}, "/Volumes/Back": {"total": 5},
      "/Volumes/Backup": {"available": -3}}})j");
  EXPECT_EQ(f.p.volumes->capacity("/")->total, 2);
  EXPECT_EQ(f.p.volumes->capacity("/Users/me")->available, 1);
  EXPECT_EQ(f.p.volumes->capacity("/Volumes/Back")->total, 5);
  EXPECT_EQ(f.p.volumes->capacity("/Volumes/Back/x")->total, 5);
  const auto backup = f.p.volumes->capacity("/Volumes/Backup/y");
  EXPECT_EQ(backup->available, -3);
  // The missing total stays absent and is not borrowed from the root volume, which has one.
  EXPECT_FALSE(backup->total);

  auto noRoot = simulated(R"j({"volumes": {"/Volumes/Back": {"total": 5}}})j");
  // With no root volume described, nothing holds "/", so there is no capacity to give.
  EXPECT_FALSE(noRoot.p.volumes->capacity("/"));
  EXPECT_FALSE(simulated("{}").p.volumes->capacity("/"));
}

}  // namespace
}  // namespace pendra::platform::sim
