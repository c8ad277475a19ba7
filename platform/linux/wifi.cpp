// Wi-Fi link details from nl80211, with /proc/net/wireless for signal and
// noise where nl80211 gives none.

#include <linux/nl80211.h>
#include <net/if.h>

#include <cstring>
#include <limits>

#include "platform/linux/libnl.h"
#include "platform/linux/parse.h"
#include "platform/linux/wifi.h"
#include "platform/text.h"

namespace pendra::platform::kernel {
namespace {

// Finds the machine's wireless interface through sysfs and gathers its link details from nl80211,
// filling signal and noise gaps from /proc/net/wireless. LinuxWifi::defaultInterface reads the
// interface's flags, then calls the query made by nl80211Query, which sends up to three requests
// over one shared netlink socket. Each valid reply goes to one of the read...Attributes functions,
// which add to the same WirelessLink and leave fields they cannot read unset. The frequency and
// width converters then turn the kernel's numbers into the codes that WifiInterface carries.
constexpr unsigned kInterfaceUp = 0x1;  // IFF_UP

// Attributes of a span, parsed by type; malformed ones end the walk.
template <int Max>
struct Attributes {
  // Indexed by attribute type, hence Max + 1 slots; a type that did not occur stays null. The
  // pointers lead into the parsed bytes, so those must outlive this object.
  std::array<nlattr*, static_cast<std::size_t>(Max) + 1> tb{};
  Attributes(const Libnl& nl, std::span<const std::uint8_t> bytes) {
    // nla_parse takes its length as an int; a longer span would wrap in the cast, so it is treated
    // as having no attributes.
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
    nl.nla_parse(tb.data(), Max, reinterpret_cast<nlattr*>(const_cast<std::uint8_t*>(bytes.data())),
                 static_cast<int>(bytes.size()), nullptr);
  }
  Attributes(const Libnl& nl, nlattr* nested) {
    if (nested != nullptr) nl.nla_parse_nested(tb.data(), Max, nested, nullptr);
  }
  nlattr* operator[](int type) const { return tb[static_cast<std::size_t>(type)]; }
};

std::span<const std::uint8_t> payload(const Libnl& nl, const nlattr* a) {
  return {static_cast<const std::uint8_t*>(nl.nla_data(a)), static_cast<std::size_t>(std::max(nl.nla_len(a), 0))};
}

// The first sizeof(T) bytes of the payload, or nothing when the attribute is missing or shorter.
// Copied with memcpy because netlink aligns payloads to 4 bytes only and the bytes are not T
// objects.
template <typename T>
std::optional<T> fixedOf(const Libnl& nl, const nlattr* a) {
  if (a == nullptr || nl.nla_len(a) < static_cast<int>(sizeof(T))) return std::nullopt;
  T v{};
  std::memcpy(&v, nl.nla_data(a), sizeof v);
  return v;
}
// The kernel sends dBm as one signed byte: 0xC8 is read as -56 and then widened. Reading it
// unsigned would give 200.
std::optional<std::int64_t> dbmOf(const Libnl& nl, const nlattr* a) {
  const auto v = fixedOf<std::int8_t>(nl, a);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

void readInterfaceAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link) {
  const Libnl* nl = libnl();
  if (nl == nullptr) return;
  const Attributes<NL80211_ATTR_MAX> tb(*nl, attributes);
  // An SSID has at most 32 bytes; an empty or longer one leaves the field unset. The bytes need
  // not be text and may hold zeros, so the string is built from the range, not from a C string.
  if (const nlattr* ssid = tb[NL80211_ATTR_SSID]; ssid != nullptr && nl->nla_len(ssid) > 0 && nl->nla_len(ssid) <= 32) {
    const auto b = payload(*nl, ssid);
    link.ssid = std::string(b.begin(), b.end());
  }
  if (const auto f = fixedOf<std::uint32_t>(*nl, tb[NL80211_ATTR_WIPHY_FREQ])) link.frequencyMHz = *f;
  if (const auto w = fixedOf<std::uint32_t>(*nl, tb[NL80211_ATTR_CHANNEL_WIDTH])) link.nlWidth = *w;
}

void readStationAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link) {
  const Libnl* nl = libnl();
  if (nl == nullptr) return;
  const Attributes<NL80211_ATTR_MAX> tb(*nl, attributes);
  if (tb[NL80211_ATTR_STA_INFO] == nullptr) return;
  const Attributes<NL80211_STA_INFO_MAX> sta(*nl, tb[NL80211_ATTR_STA_INFO]);
  if (const auto s = dbmOf(*nl, sta[NL80211_STA_INFO_SIGNAL])) link.signal = *s;
  if (sta[NL80211_STA_INFO_TX_BITRATE] == nullptr) return;
  const Attributes<NL80211_RATE_INFO_MAX> rate(*nl, sta[NL80211_STA_INFO_TX_BITRATE]);
  // Rates come in units of 100 kbit/s; the 32-bit form where the 16-bit one overflows.
  std::optional<std::uint32_t> units = fixedOf<std::uint32_t>(*nl, rate[NL80211_RATE_INFO_BITRATE32]);
  // The 16-bit field ends at 65535 units, which is 6553.5 Mbit/s, so it serves only when the
  // 32-bit one is missing. For example, 8667 units become 866.7.
  if (!units) {
    if (const auto u16 = fixedOf<std::uint16_t>(*nl, rate[NL80211_RATE_INFO_BITRATE])) units = *u16;
  }
  if (units) link.txMbps = static_cast<double>(*units) / 10.0;
  // Tested from the newest generation down, so the newest index present decides. A rate with none
  // of these indexes leaves phyMode as it was, 0 in a fresh link.
  if (rate[NL80211_RATE_INFO_EHT_MCS] != nullptr) link.phyMode = 7;
  else if (rate[NL80211_RATE_INFO_HE_MCS] != nullptr) link.phyMode = 6;
  else if (rate[NL80211_RATE_INFO_VHT_MCS] != nullptr) link.phyMode = 5;
  else if (rate[NL80211_RATE_INFO_MCS] != nullptr) link.phyMode = 4;
}

void readSurveyAttributes(std::span<const std::uint8_t> attributes, WirelessLink& link) {
  const Libnl* nl = libnl();
  if (nl == nullptr) return;
  const Attributes<NL80211_ATTR_MAX> tb(*nl, attributes);
  if (tb[NL80211_ATTR_SURVEY_INFO] == nullptr) return;
  const Attributes<NL80211_SURVEY_INFO_MAX> survey(*nl, tb[NL80211_ATTR_SURVEY_INFO]);
  // Only the channel in use says what the link hears.
  if (survey[NL80211_SURVEY_INFO_IN_USE] == nullptr) return;
  if (const auto n = dbmOf(*nl, survey[NL80211_SURVEY_INFO_NOISE])) link.noise = *n;
}

// Channels lie 5 MHz apart within a band, counted from that band's base: 2437 gives (2437 - 2407)
// / 5 = 6, 5180 gives 36, and 5955 gives 1. Channel 14 at 2484 is off the grid, and 5935 is a 6
// GHz channel outside that band's formula, so it must be caught before the 5 GHz range takes it.
std::int64_t channelOfFrequency(std::int64_t mhz) {
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz < 2484) return (mhz - 2407) / 5;
  if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
  if (mhz == 5935) return 2;
  if (mhz >= 5000 && mhz < 5950) return (mhz - 5000) / 5;
  if (mhz >= 5950 && mhz <= 7125) return (mhz - 5950) / 5;
  return 0;
}

std::int64_t bandOfFrequency(std::int64_t mhz) {
  if (mhz >= 2400 && mhz < 2500) return 1;
  if (mhz >= 4900 && mhz < 5925) return 2;
  if (mhz >= 5925 && mhz <= 7125) return 3;
  return 0;
}

std::int64_t widthCodeOf(std::int64_t nlWidth) {
  switch (nlWidth) {
    case NL80211_CHAN_WIDTH_20_NOHT:
    case NL80211_CHAN_WIDTH_20: return 1;
    case NL80211_CHAN_WIDTH_40: return 2;
    case NL80211_CHAN_WIDTH_80: return 3;
    // Two separate 80 MHz halves share the code of one 160 MHz block. Widths not listed here, such
    // as 5 and 10 MHz, fall to 0.
    case NL80211_CHAN_WIDTH_80P80:
    case NL80211_CHAN_WIDTH_160: return 4;
    case NL80211_CHAN_WIDTH_320: return 5;
    default: return 0;
  }
}

std::optional<WirelessLevels> parseProcNetWireless(std::string_view text, std::string_view iface) {
  linuxfs::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    // "wlan0: 0000   58.  -52.  -256 ..." status, link, level, noise
    const auto colon = line.find(':');
    // The table's heading lines have no colon and are skipped here. The name is compared whole
    // after trimming, so "wlan1" does not match the line of "wlan10".
    if (colon == std::string_view::npos || linuxfs::trimmed(line.substr(0, colon)) != iface) continue;
    linuxfs::Tokens tokens(line.substr(colon + 1));
    std::array<std::string_view, 4> f;
    for (auto& t : f)
      if (!tokens.next(t)) return std::nullopt;
    const auto level = [](std::string_view t) -> std::optional<std::int64_t> {
      // The kernel puts a dot after a value updated since the last read; it is removed before the
      // integer parse. For "-52. -256" the signal is -52 and the noise is absent.
      if (t.ends_with('.')) t.remove_suffix(1);
      const auto v = linuxfs::parseI64(t);
      // Levels are dBm below zero; 0 means not associated, -256 no reading.
      if (!v || *v >= 0 || *v <= -256) return std::nullopt;
      return v;
    };
    return WirelessLevels{level(f[2]), level(f[3])};
  }
  return std::nullopt;
}

WirelessQuery nl80211Query() {
  struct Session {
    const Libnl& nl;
    nl_sock* sock = nullptr;
    // Stays negative unless both the connection and the family lookup succeed, so this one value
    // tells whether the session can be used.
    int family = -1;
    explicit Session(const Libnl& lib) : nl(lib) {
      sock = nl.nl_socket_alloc();
      if (sock == nullptr) return;
      if (nl.genl_connect(sock) == 0) family = nl.genl_ctrl_resolve(sock, "nl80211");
    }
    ~Session() {
      if (sock != nullptr) nl.nl_socket_free(sock);
    }
    // A copy would free the same socket a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One request; every valid reply's attributes go to `read`. False when
    // the request cannot be made or the kernel refuses it.
    bool ask(std::uint8_t command, int flags, unsigned ifindex, void (*read)(std::span<const std::uint8_t>, WirelessLink&),
             WirelessLink& link) {
      nl_msg* msg = nl.nlmsg_alloc();
      if (msg == nullptr) return false;
      struct Context {
        const Libnl* nl;
        void (*read)(std::span<const std::uint8_t>, WirelessLink&);
        WirelessLink* link;
        // 1 while the reply is still coming, 0 once it has ended well, negative after an error.
        // The callbacks change it and the receive loop below waits on it.
        int status;
      } ctx{&nl, read, &link, 1};
      // A callback set for this request alone, as its callbacks point at ctx on this stack frame.
      // It is used only by the nl_recvmsgs calls below, before ctx goes away.
      nl_cb* cb = nl.nl_cb_alloc(NL_CB_DEFAULT);
      bool ok = cb != nullptr && nl.genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, command, 0) != nullptr &&
                nl.nla_put_u32(msg, NL80211_ATTR_IFINDEX, ifindex) == 0;
      if (ok) {
        nl.nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, [](nl_msg* m, void* arg) {
          auto* c = static_cast<Context*>(arg);
          const nlmsghdr* h = c->nl->nlmsg_hdr(m);
          const auto* g = static_cast<const genlmsghdr*>(c->nl->nlmsg_data(h));
          const int len = c->nl->genlmsg_attrlen(g, 0);
          if (len > 0)
            c->read({reinterpret_cast<const std::uint8_t*>(c->nl->genlmsg_attrdata(g, 0)), static_cast<std::size_t>(len)},
                    *c->link);
          return static_cast<int>(NL_OK);
        }, &ctx);
        // A dump ends with a finish message, a single request with the acknowledgement that
        // nl_send_auto asks for by default. Both must set the status to 0, or the loop would go on
        // waiting after one of the two kinds.
        nl.nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, [](nl_msg*, void* arg) {
          static_cast<Context*>(arg)->status = 0;
          return static_cast<int>(NL_SKIP);
        }, &ctx);
        nl.nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, [](nl_msg*, void* arg) {
          static_cast<Context*>(arg)->status = 0;
          return static_cast<int>(NL_STOP);
        }, &ctx);
        nl.nl_cb_err(cb, NL_CB_CUSTOM, [](sockaddr_nl*, nlmsgerr* e, void* arg) {
          // Forced below zero so that an error report cannot leave the status at "still coming" or
          // "done".
          static_cast<Context*>(arg)->status = e->error < 0 ? e->error : -1;
          return static_cast<int>(NL_STOP);
        }, &ctx);
        ok = nl.nl_send_auto(sock, msg) >= 0;
        while (ok && ctx.status > 0)
          if (nl.nl_recvmsgs(sock, cb) < 0) ok = false;
        ok = ok && ctx.status == 0;
      }
      // Reached on success and failure alike once the message exists, so both allocations are
      // released on each of those paths.
      if (cb != nullptr) nl.nl_cb_put(cb);
      nl.nlmsg_free(msg);
      return ok;
    }
  };
  // Connected on first use: a machine without Wi-Fi never asks.
  auto session = std::make_shared<std::unique_ptr<Session>>();
  // std::function needs a copyable callable, so the session sits behind a shared_ptr and copies of
  // the query use the same socket. There is no lock here, so calls must come one at a time.
  return [session](const std::string& iface) -> std::optional<WirelessLink> {
    const Libnl* nl = libnl();
    if (nl == nullptr) return std::nullopt;
    if (!*session) *session = std::make_unique<Session>(*nl);
    Session& s = **session;
    if (s.family < 0) return std::nullopt;
    // Looked up on each call, since an interface that is removed and added again can get another
    // index.
    const unsigned ifindex = ::if_nametoindex(iface.c_str());
    if (ifindex == 0) return std::nullopt;
    WirelessLink link;
    if (!s.ask(NL80211_CMD_GET_INTERFACE, 0, ifindex, readInterfaceAttributes, link)) return std::nullopt;
    // The results of these two dumps are ignored on purpose: without them the link still has its
    // name and channel, and missing levels are left for the caller to fill.
    s.ask(NL80211_CMD_GET_STATION, NLM_F_DUMP, ifindex, readStationAttributes, link);
    s.ask(NL80211_CMD_GET_SURVEY, NLM_F_DUMP, ifindex, readSurveyAttributes, link);
    return link;
  };
}

LinuxWifi::LinuxWifi(std::string root, WirelessQuery query)
    : root_(std::move(root)), query_(std::move(query)), wireless_(linuxfs::under(root_, "proc/net/wireless")) {
  discover();
}

// Wireless interfaces are found once; a found one that goes away is looked
// for again on the next call. Each belongs to a wireless device of the
// kernel's (sys/class/ieee80211): without one there is nothing to look for,
// and virtual interfaces (devices/virtual/net) are never wireless ones, so
// only the rest are looked at one by one.
void LinuxWifi::discover() {
  // Cleared first, so a search without a match leaves the name empty, which defaultInterface takes
  // as no interface.
  iface_.clear();
  if (linuxfs::listDirectory(linuxfs::under(root_, "sys/class/ieee80211")).empty()) return;
  const std::string base = linuxfs::under(root_, "sys/class/net");
  for (const std::string& name : linuxfs::listDifference(base, linuxfs::under(root_, "sys/devices/virtual/net"))) {
    if (linuxfs::exists(base + "/" + name + "/wireless") || linuxfs::exists(base + "/" + name + "/phy80211")) {
      iface_ = name;
      // Must change together with iface_, because defaultInterface reads these flags as those of
      // that name.
      flags_ = linuxfs::KernelFile(base + "/" + name + "/flags");
      return;
    }
  }
}

std::optional<WifiInterface> LinuxWifi::defaultInterface() {
  if (iface_.empty()) return std::nullopt;
  // Also serves as the check that the interface still exists: a failed read starts one new search.
  auto flagsText = flags_.read();
  if (!flagsText) {
    discover();
    if (iface_.empty()) return std::nullopt;
    flagsText = flags_.read();
    if (!flagsText) return std::nullopt;
  }
  std::uint32_t flags = 0;
  const std::string_view hex = linuxfs::trimmed(*flagsText);
  // from_chars does not accept a "0x" prefix. "0x1003" is parsed as 1003 in base 16, whose lowest
  // bit says up; text that does not parse leaves flags at 0, which reads as powered off.
  const std::string_view digits = hex.starts_with("0x") ? hex.substr(2) : hex;
  std::from_chars(digits.data(), digits.data() + digits.size(), flags, 16);

  WifiInterface w;
  w.powerOn = (flags & kInterfaceUp) != 0;
  w.name = toValidUtf8(iface_);
  // An interface that is down is reported by name alone, without a netlink request.
  if (!w.powerOn) return w;

  const std::optional<WirelessLink> link = query_ ? query_(iface_) : std::nullopt;
  std::optional<WirelessLevels> levels;
  // Signal and noise are filled in separately, so a link with a signal but no noise keeps its own
  // signal and takes just the noise from the file.
  if (!link || !link->signal || !link->noise) {
    if (const auto text = wireless_.read()) levels = parseProcNetWireless(*text, iface_);
  }
  if (link && link->ssid) w.ssid = toValidUtf8(*link->ssid);
  // The Wi-Fi client reports 0 for a level it does not have.
  w.rssi = link && link->signal ? *link->signal : (levels && levels->signal ? *levels->signal : 0);
  w.noise = link && link->noise ? *link->noise : (levels && levels->noise ? *levels->noise : 0);
  if (link && link->txMbps) w.transmitRate = *link->txMbps;
  if (link && link->frequencyMHz) {
    WifiChannel c;
    c.number = channelOfFrequency(*link->frequencyMHz);
    c.widthCode = link->nlWidth ? widthCodeOf(*link->nlWidth) : 0;
    c.bandCode = bandOfFrequency(*link->frequencyMHz);
    w.channel = c;
  }
  if (link) w.phyMode = link->phyMode;
  return w;
}

}  // namespace pendra::platform::kernel
