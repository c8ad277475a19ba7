/*
 * Tests how wifiDetails combines two sources: the network store, which gives the primary
 * interface, address and router, and the Wi-Fi state, which gives the radio's fields. Each case is
 * a fragment of JSON that detailsOf turns into a simulated machine and then into a Network. Single
 * tests cover complete results, and parameterized suites cover link kind, addresses and channels
 * one rule at a time. Many cases feed malformed or absent data and expect an empty field.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/simulated.h"
#include "collector/samplers.h"
#include "platform/sim/machine.h"

namespace pendra::collector {
namespace {

// Takes the members of the machine's JSON object without the outer braces, separated by commas. An
// empty string gives {}, a machine that describes nothing.
Network detailsOf(const std::string& sections) {
  auto m = pendra::testing::simulated("{" + sections + "}");
  return wifiDetails(m.p);
}

// Ends without a comma, so a section appended to it must begin with one. It lists two addresses to
// show that the first is taken.
const std::string kStoreEn0 = R"j("networkStore": {
  "State:/Network/Global/IPv4": {"PrimaryInterface": "en0", "Router": "192.168.1.1"},
  "State:/Network/Interface/en0/IPv4": {"Addresses": ["192.168.1.23", "192.168.1.24"]}})j";

// Leaves out kind, interface, address and router, which can be known without an association. The
// numbers must be absent, not 0, because 0 would pass for a reading.
void expectNoWifiFields(const Network& n) {
  EXPECT_EQ(n.ssid, "");
  EXPECT_EQ(n.band, "");
  EXPECT_EQ(n.phy, "");
  EXPECT_EQ(n.rssi, std::nullopt);
  EXPECT_EQ(n.noise, std::nullopt);
  EXPECT_EQ(n.txMbps, std::nullopt);
  EXPECT_EQ(n.channel, std::nullopt);
  EXPECT_EQ(n.channelWidthMHz, std::nullopt);
}

TEST(WifiDetails, Associated) {
  const Network n = detailsOf(kStoreEn0 + R"j(, "wifi": {"powerOn": true, "name": "en0", "ssid": "Harbor",
      "rssi": -61, "noise": -92, "transmitRate": 866.7,
      "channel": {"number": 36, "widthCode": 3, "bandCode": 2}, "phyMode": 5})j");
  EXPECT_EQ(n.kind, "wifi");
  EXPECT_EQ(n.iface, "en0");
  EXPECT_EQ(n.ip, "192.168.1.23");
  EXPECT_EQ(n.router, "192.168.1.1");
  EXPECT_EQ(n.ssid, "Harbor");
  EXPECT_EQ(n.rssi, -61);
  EXPECT_EQ(n.noise, -92);
  // An exact comparison works because the JSON number and the literal parse to the same double and
  // the rate is not rescaled.
  EXPECT_EQ(n.txMbps, 866.7);
  EXPECT_EQ(n.channel, 36);
  EXPECT_EQ(n.channelWidthMHz, 80);
  EXPECT_EQ(n.band, "5 GHz");
  EXPECT_EQ(n.phy, "Wi-Fi 5");
  EXPECT_EQ(n.downBps, 0);
  EXPECT_EQ(n.upBps, 0);
}

// Power alone makes the kind wifi; no network name is needed.
TEST(WifiDetails, OnButNotAssociated) {
  const Network n = detailsOf(kStoreEn0 + R"j(, "wifi": {"powerOn": true, "name": "en0"})j");
  EXPECT_EQ(n.kind, "wifi");
  EXPECT_EQ(n.iface, "en0");
  expectNoWifiFields(n);
}

// The kind follows the radio's power, not the primary interface. The result is therefore mixed:
// interface and address belong to en7, while the network name, band and mode come from the radio
// on en0.
TEST(WifiDetails, WiredPrimaryWhileWifiIsOnKeepsThePrimaryInterface) {
  const Network n = detailsOf(R"j("networkStore": {
      "State:/Network/Global/IPv4": {"PrimaryInterface": "en7", "Router": "10.0.0.1"},
      "State:/Network/Interface/en7/IPv4": {"Addresses": ["10.0.0.5"]}},
    "wifi": {"powerOn": true, "name": "en0", "ssid": "Harbor", "rssi": -70,
             "channel": {"number": 6, "widthCode": 1, "bandCode": 1}, "phyMode": 4})j");
  EXPECT_EQ(n.kind, "wifi");
  EXPECT_EQ(n.iface, "en7");
  EXPECT_EQ(n.ip, "10.0.0.5");
  EXPECT_EQ(n.ssid, "Harbor");
  EXPECT_EQ(n.band, "2.4 GHz");
  EXPECT_EQ(n.phy, "Wi-Fi 4");
}

// The name becomes part of the gtest test name, so it must be unique within the suite and hold no
// spaces or punctuation.
struct KindCase {
  const char* name;
  std::string sections;
  const char* kind;
  const char* iface;
};
// gtest finds this through the argument's namespace and shows the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class WifiDetailsKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(WifiDetailsKind, LinkKindAndInterface) {
  const KindCase& c = GetParam();
  const Network n = detailsOf(c.sections);
  EXPECT_EQ(n.kind, c.kind);
  EXPECT_EQ(n.iface, c.iface);
  // The radio's data must be dropped when it is off: OffWithWiredPrimary supplies an SSID, a
  // signal level and a channel that must not show up.
  if (n.kind != "wifi") expectNoWifiFields(n);
}

std::string primary(const char* iface) {
  return std::string(R"j("networkStore": {"State:/Network/Global/IPv4": {"PrimaryInterface": ")j") + iface + "\"}}";
}

// With the radio off or missing, the name of the primary interface decides the kind: en7 and eth0
// are ethernet, bridge100 is other, and no name gives an empty kind. With it on, a missing or
// non-text primary falls back to the Wi-Fi interface's name, and then to en0. That fallback must
// not happen while the radio is off.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiDetailsKind,
    ::testing::Values(
        KindCase{"OffWithWiredPrimary", primary("en7") + R"j(, "wifi": {"powerOn": false, "name": "en0",
                 "ssid": "Harbor", "rssi": -50, "channel": {"number": 36}})j", "ethernet", "en7"},
        KindCase{"OffWithBridgePrimary", primary("bridge100") + R"j(, "wifi": {"powerOn": false})j", "other",
                 "bridge100"},
        KindCase{"NoWifiInterface", primary("en0"), "ethernet", "en0"},
        KindCase{"KernelNamedWiredPrimary", primary("eth0"), "ethernet", "eth0"},
        KindCase{"NothingKnown", "\"wifi\": {\"powerOn\": false}", "", ""},
        KindCase{"NoStoreAndNoWifi", "", "", ""},
        KindCase{"StoreWithoutGlobalEntryTakesWifiName", R"j("networkStore": {}, "wifi": {"powerOn": true, "name": "en1"})j",
                 "wifi", "en1"},
        KindCase{"UnnamedWifiDefaultsToEn0", R"j("wifi": {"powerOn": true})j", "wifi", "en0"},
        KindCase{"NonTextPrimaryInterfaceIsIgnored",
                 R"j("networkStore": {"State:/Network/Global/IPv4": {"PrimaryInterface": 5}}, "wifi": {"powerOn": true, "name": "en2"})j",
                 "wifi", "en2"},
        KindCase{"OffDoesNotDefaultTheInterface", R"j("networkStore": {}, "wifi": {"powerOn": false, "name": "en0"})j", "",
                 ""}),
    [](const auto& c) { return std::string(c.param.name); });

struct AddressCase {
  const char* name;
  // The members of networkStore without their braces; the test adds those.
  std::string store;
  const char* ip;
  const char* router;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class WifiDetailsAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(WifiDetailsAddress, AddressAndRouterFromTheStore) {
  const AddressCase& c = GetParam();
  const Network n = detailsOf("\"networkStore\": {" + c.store + "}");
  EXPECT_EQ(n.ip, c.ip);
  EXPECT_EQ(n.router, c.router);
}

const std::string kGlobal = R"j("State:/Network/Global/IPv4": {"PrimaryInterface": "en0", "Router": "10.1.1.1"})j";

INSTANTIATE_TEST_SUITE_P(
    Cases, WifiDetailsAddress,
    ::testing::Values(
        AddressCase{"FirstAddress", kGlobal + R"j(, "State:/Network/Interface/en0/IPv4": {"Addresses": ["10.1.1.9"]})j",
                    "10.1.1.9", "10.1.1.1"},
        AddressCase{"NoInterfaceEntry", kGlobal, "", "10.1.1.1"},
        AddressCase{"EmptyAddressList", kGlobal + R"j(, "State:/Network/Interface/en0/IPv4": {"Addresses": []})j", "",
                    "10.1.1.1"},
        AddressCase{"AddressesNotAllText",
                    kGlobal + R"j(, "State:/Network/Interface/en0/IPv4": {"Addresses": ["10.1.1.9", 7]})j", "",
                    "10.1.1.1"},
        AddressCase{"AddressesNotAList",
                    kGlobal + R"j(, "State:/Network/Interface/en0/IPv4": {"Addresses": "10.1.1.9"})j", "", "10.1.1.1"},
        AddressCase{"InterfaceEntryNotADictionary",
                    kGlobal + R"j(, "State:/Network/Interface/en0/IPv4": ["10.1.1.9"])j", "", "10.1.1.1"},
        AddressCase{"RouterNotText",
                    R"j("State:/Network/Global/IPv4": {"PrimaryInterface": "en0", "Router": 1},
                       "State:/Network/Interface/en0/IPv4": {"Addresses": ["10.1.1.9"]})j",
                    "10.1.1.9", ""},
        AddressCase{"GlobalEntryNotADictionary",
                    R"j("State:/Network/Global/IPv4": "en0",
                       "State:/Network/Interface/en0/IPv4": {"Addresses": ["10.1.1.9"]})j",
                    "", ""}),
    [](const auto& c) { return std::string(c.param.name); });

struct ChannelCase {
  const char* name;
  std::int64_t number, widthCode, bandCode;
  std::optional<std::int64_t> widthMHz;
  const char* band;
};
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class WifiDetailsChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(WifiDetailsChannel, WidthAndBand) {
  const ChannelCase& c = GetParam();
  const Network n = detailsOf(R"j("wifi": {"powerOn": true, "channel": {"number": )j" + std::to_string(c.number) +
                              ", \"widthCode\": " + std::to_string(c.widthCode) +
                              ", \"bandCode\": " + std::to_string(c.bandCode) + "}}");
  // The channel number is passed on as given, even 0 and -1, which yield no band.
  EXPECT_EQ(n.channel, c.number);
  EXPECT_EQ(n.channelWidthMHz, c.widthMHz);
  EXPECT_EQ(n.band, c.band);
}

// Width codes 1 to 5 give 20, 40, 80, 160 and 320 MHz, and the codes 0 and 6 just outside give no
// width. Band codes 1 to 3 decide the band; with 0, 7 or 9 the channel number does. Channels 1 and
// 14 still count as 2.4 GHz and 32 as 5 GHz, while 15, 20 and 31 in the gap between them get no
// band.
INSTANTIATE_TEST_SUITE_P(
    Cases, WifiDetailsChannel,
    ::testing::Values(ChannelCase{"Width20", 6, 1, 1, 20, "2.4 GHz"}, ChannelCase{"Width40", 44, 2, 2, 40, "5 GHz"},
                      ChannelCase{"Width80", 36, 3, 2, 80, "5 GHz"}, ChannelCase{"Width160", 100, 4, 2, 160, "5 GHz"},
                      ChannelCase{"Width320", 37, 5, 3, 320, "6 GHz"},
                      ChannelCase{"WidthCode0", 36, 0, 2, std::nullopt, "5 GHz"},
                      ChannelCase{"WidthCode6", 36, 6, 2, std::nullopt, "5 GHz"},
                      // the band code wins over the channel number
                      ChannelCase{"BandCodeBeatsNumber", 6, 1, 2, 20, "5 GHz"},
                      ChannelCase{"Unspecified11", 11, 1, 0, 20, "2.4 GHz"},
                      ChannelCase{"Unspecified1", 1, 1, 0, 20, "2.4 GHz"},
                      ChannelCase{"Unspecified14", 14, 1, 0, 20, "2.4 GHz"},
                      ChannelCase{"Unspecified149", 149, 3, 0, 80, "5 GHz"},
                      ChannelCase{"Unspecified32", 32, 1, 0, 20, "5 GHz"},
                      ChannelCase{"Unspecified20", 20, 1, 0, 20, ""},
                      ChannelCase{"Unspecified15", 15, 1, 0, 20, ""},
                      ChannelCase{"Unspecified31", 31, 1, 0, 20, ""},
                      ChannelCase{"Unspecified0", 0, 1, 0, 20, ""},
                      ChannelCase{"UnknownBandCode", 149, 3, 9, 80, "5 GHz"},
                      ChannelCase{"NegativeChannel", -1, 1, 7, 20, ""}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(PhyLabel, KnownModesAndOthers) {
  EXPECT_EQ(phyLabel(4), "Wi-Fi 4");
  EXPECT_EQ(phyLabel(5), "Wi-Fi 5");
  EXPECT_EQ(phyLabel(6), "Wi-Fi 6");
  EXPECT_EQ(phyLabel(7), "Wi-Fi 7");
  // Modes without a label give empty text, not a made-up generation number.
  for (const std::int64_t other : {-1, 0, 1, 3, 8, 255}) EXPECT_EQ(phyLabel(other), "") << other;
}

}  // namespace
}  // namespace pendra::collector
