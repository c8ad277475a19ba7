// nl80211 replies as the Wi-Fi client's figures.

#include <gtest/gtest.h>
#include <linux/nl80211.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/hid.h"
#include "platform/linux/hoststats.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/native.h"
#include "platform/linux/netstore.h"
#include "platform/linux/powersources.h"
#include "platform/linux/procinfo.h"
#include "platform/linux/registry.h"
#include "platform/linux/reportlib.h"
#include "platform/linux/smc.h"
#include "platform/linux/sysctl.h"
#include "platform/linux/volumes.h"
#include "platform/linux/wifi.h"

namespace pendra::platform::kernel {
namespace {

using Attrs = std::vector<std::uint8_t>;

// One netlink attribute: length, type, payload, padding to four bytes.
Attrs attr(int type, const Attrs& payload) {
  // The length covers the four header bytes and the payload but not the padding. A two-byte
  // payload gives a length of 6 in a buffer of 8 bytes, and a reader has to round up to find the
  // next attribute.
  const auto len = static_cast<std::uint16_t>(4 + payload.size());
  Attrs a(4);
  std::memcpy(a.data(), &len, 2);
  const auto t = static_cast<std::uint16_t>(type);
  std::memcpy(a.data() + 2, &t, 2);
  a.insert(a.end(), payload.begin(), payload.end());
  while (a.size() % 4) a.push_back(0);
  return a;
}
// The value is copied in the machine's own byte order, which is how netlink carries plain
// integers.
Attrs u32(int type, std::uint32_t v) {
  Attrs p(4);
  std::memcpy(p.data(), &v, 4);
  return attr(type, p);
}
Attrs u16(int type, std::uint16_t v) {
  Attrs p(2);
  std::memcpy(p.data(), &v, 2);
  return attr(type, p);
}
Attrs s8(int type, std::int8_t v) { return attr(type, {static_cast<std::uint8_t>(v)}); }
// A flag has no payload, only a header with length 4; its presence is the value.
Attrs flag(int type) { return attr(type, {}); }
// Parts can simply be set end to end because attr has padded each to four bytes. The result serves
// either as a whole message body or as the payload of an enclosing attribute, which is how the
// nested replies below are built.
Attrs join(std::initializer_list<Attrs> parts) {
  Attrs out;
  for (const Attrs& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Nl80211Interface, NetworkNameFrequencyAndWidth) {
  WirelessLink link;
  readInterfaceAttributes(join({attr(NL80211_ATTR_SSID, {'H', 'a', 'r', 0xff}), u32(NL80211_ATTR_WIPHY_FREQ, 5180),
                                u32(NL80211_ATTR_CHANNEL_WIDTH, NL80211_CHAN_WIDTH_80)}),
                          link);
  EXPECT_EQ(link.ssid, std::string("Har\xff"));  // raw; made valid where it reaches a record
  EXPECT_EQ(link.frequencyMHz, 5180);
  EXPECT_EQ(link.nlWidth, NL80211_CHAN_WIDTH_80);
}

TEST(Nl80211Station, SignalRateAndMode) {
  struct Case {
    const char* name;
    Attrs rate;
    double mbps;
    std::int64_t mode;
  };
  const Case cases[] = {
      {"HighEfficiency", join({u32(NL80211_RATE_INFO_BITRATE32, 12010), attr(NL80211_RATE_INFO_HE_MCS, {11})}), 1201.0, 6},
      {"VeryHighThroughput", join({u16(NL80211_RATE_INFO_BITRATE, 8667), attr(NL80211_RATE_INFO_VHT_MCS, {9})}), 866.7, 5},
      {"HighThroughput", join({u16(NL80211_RATE_INFO_BITRATE, 1440), attr(NL80211_RATE_INFO_MCS, {15})}), 144.0, 4},
      {"ExtremelyHighThroughput", join({u32(NL80211_RATE_INFO_BITRATE32, 28820), attr(NL80211_RATE_INFO_EHT_MCS, {13})}), 2882.0, 7},
      {"Legacy", u16(NL80211_RATE_INFO_BITRATE, 540), 54.0, 0},
  };
  for (const Case& c : cases) {
    WirelessLink link;
    // Two levels of nesting: the station info holds the signal and the transmit bitrate, and the
    // bitrate attribute in turn holds the rate and MCS attributes of the case.
    readStationAttributes(
        attr(NL80211_ATTR_STA_INFO, join({s8(NL80211_STA_INFO_SIGNAL, -61), attr(NL80211_STA_INFO_TX_BITRATE, c.rate)})),
        link);
    EXPECT_EQ(link.signal, -61) << c.name;
    EXPECT_EQ(link.txMbps, c.mbps) << c.name;
    EXPECT_EQ(link.phyMode, c.mode) << c.name;
  }
}

TEST(Nl80211Survey, NoiseOfTheChannelInUseOnly) {
  WirelessLink link;
  // This entry carries a noise level but no in-use flag, so it must leave the link untouched. The
  // same link is then given the flagged entry, whose -92 is the one kept.
  readSurveyAttributes(attr(NL80211_ATTR_SURVEY_INFO, join({s8(NL80211_SURVEY_INFO_NOISE, -95)})), link);
  EXPECT_FALSE(link.noise);
  readSurveyAttributes(
      attr(NL80211_ATTR_SURVEY_INFO, join({flag(NL80211_SURVEY_INFO_IN_USE), s8(NL80211_SURVEY_INFO_NOISE, -92)})), link);
  EXPECT_EQ(link.noise, -92);
}

TEST(Nl80211Replies, ShortOrTruncatedAttributesArePassedOver) {
  WirelessLink link;
  // The frequency has two bytes of payload where four are needed, and the name has 40 bytes where
  // a network name has at most 32. Both are well-formed attributes, so only a check of the payload
  // size can turn them away.
  readInterfaceAttributes(join({attr(NL80211_ATTR_WIPHY_FREQ, {1, 2}), attr(NL80211_ATTR_SSID, Attrs(40, 'x'))}), link);
  EXPECT_FALSE(link.frequencyMHz);
  EXPECT_FALSE(link.ssid);  // longer than any network name
  // The header still claims 8 bytes while only 6 remain, so the claimed length has to be checked
  // against the end of the buffer before the value is read.
  Attrs cut = u32(NL80211_ATTR_WIPHY_FREQ, 2412);
  cut.resize(6);
  readInterfaceAttributes(cut, link);
  EXPECT_FALSE(link.frequencyMHz);
  readStationAttributes(attr(NL80211_ATTR_STA_INFO, {}), link);
  EXPECT_FALSE(link.signal);
  // Buffers of 0 to 63 bytes, each filled with one repeated value. For n = 7 the product 259 wraps
  // to 3, so the header claims 0x0303, or 771 bytes, in a buffer of 7. Nothing is expected of the
  // link here; the readers only have to return without reading past the end.
  for (int n = 0; n < 64; ++n) {
    Attrs noise(static_cast<std::size_t>(n), static_cast<std::uint8_t>(n * 37));
    readInterfaceAttributes(noise, link);
    readStationAttributes(noise, link);
    readSurveyAttributes(noise, link);
  }
}

// In these cases band 1 is 2.4 GHz, 2 is 5 GHz and 3 is 6 GHz; a zero channel and band mean the
// frequency belongs to none of them.
struct ChannelCase {
  std::int64_t mhz, channel, band;
};
class Frequencies : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(Frequencies, ChannelAndBand) {
  EXPECT_EQ(channelOfFrequency(GetParam().mhz), GetParam().channel);
  EXPECT_EQ(bandOfFrequency(GetParam().mhz), GetParam().band);
}

// Channels are 5 MHz apart, counted from a different base in each band: (2412 - 2407) / 5 = 1,
// (5180 - 5000) / 5 = 36, (6115 - 5950) / 5 = 33. Channel 14 at 2484 MHz is off that grid and
// needs its own rule. Channel 1 occurs in two bands, so the number alone does not identify a
// channel.
INSTANTIATE_TEST_SUITE_P(Cases, Frequencies,
                         ::testing::Values(ChannelCase{2412, 1, 1}, ChannelCase{2462, 11, 1}, ChannelCase{2484, 14, 1},
                                           ChannelCase{5180, 36, 2}, ChannelCase{5745, 149, 2},
                                           ChannelCase{5955, 1, 3}, ChannelCase{6115, 33, 3},
                                           ChannelCase{60480, 0, 0}, ChannelCase{0, 0, 0}));

// Two separate 80 MHz halves share the code of one 160 MHz channel. Widths with no client code,
// and values that are no kernel code at all, give 0.
TEST(ChannelWidths, KernelCodesAsClientCodes) {
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_20_NOHT), 1);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_20), 1);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_40), 2);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_80), 3);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_160), 4);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_80P80), 4);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_320), 5);
  EXPECT_EQ(widthCodeOf(NL80211_CHAN_WIDTH_5), 0);
  EXPECT_EQ(widthCodeOf(-1), 0);
}

// The query is replaced by a lambda, so no netlink socket is needed. The signal is deliberately
// left unset in its answer: that is the one level that has to come from the fixture's files, while
// the noise given here must be kept.
TEST(LinuxWifi, LinkFromTheQueryLevelsFromProcWhereItHasNone) {
  WirelessLink fromKernel;
  fromKernel.ssid = "Harbor";
  fromKernel.frequencyMHz = 6115;
  fromKernel.nlWidth = NL80211_CHAN_WIDTH_160;
  fromKernel.txMbps = 1921.5;
  fromKernel.phyMode = 6;
  fromKernel.noise = -92;
  std::vector<std::string> asked;
  LinuxWifi wifi(std::string(PENDRA_SOURCE_DIR) + "/tests/linux/fixtures/laptop",
                 [&](const std::string& iface) -> std::optional<WirelessLink> {
                   asked.push_back(iface);
                   return fromKernel;
                 });
  const auto w = wifi.defaultInterface();
  ASSERT_TRUE(w);
  // The interface name is found in the fixture tree, and the query is made exactly once, for that
  // interface.
  EXPECT_EQ(asked, std::vector<std::string>{"wlp2s0"});
  EXPECT_TRUE(w->powerOn);
  EXPECT_EQ(w->ssid, "Harbor");
  EXPECT_EQ(w->rssi, -52);  // /proc/net/wireless
  EXPECT_EQ(w->noise, -92);
  EXPECT_EQ(w->transmitRate, 1921.5);
  ASSERT_TRUE(w->channel);
  // Derived from the raw link: 6115 MHz becomes channel 33 in band 3, and the 160 MHz kernel width
  // becomes code 4.
  EXPECT_EQ(w->channel->number, 33);
  EXPECT_EQ(w->channel->widthCode, 4);
  EXPECT_EQ(w->channel->bandCode, 3);
  EXPECT_EQ(w->phyMode, 6);
}

}  // namespace
}  // namespace pendra::platform::kernel
