#include "bridge/feed_url.h"

#include <gtest/gtest.h>

#include <string>

namespace pendra::bridge {
namespace {

// The text is a std::string so that a row can give an explicit length: the control character row
// passes 21, the 20 characters of the address plus its line feed. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct Case {
  const char* name;
  std::string text;
  FeedUrl expected;
};

class FeedUrlCase : public testing::TestWithParam<Case> {};

TEST_P(FeedUrlCase, Classified) { EXPECT_EQ(classifyFeedUrl(GetParam().text), GetParam().expected); }

// Several rows sit in pairs around a limit: port 65535 is taken and 65536 is not a URL. A colon
// ends a scheme only before the first slash, so "feeds/a:b.xml" is relative, while
// "updates.example.com:443/appcast.xml" has a scheme that is not https. An empty port is accepted,
// but an empty host gives NoHost even when a port follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedUrlCase,
    testing::Values(
        // A feed that is taken.
        Case{"Https", "https://updates.example.com/appcast.xml", FeedUrl::Https},
        Case{"SchemeInCapitals", "HTTPS://updates.example.com/", FeedUrl::Https},
        Case{"UserPortQueryFragment", "https://u:p@example.com:8443/a%20b?x=1/?#top", FeedUrl::Https},
        Case{"EmptyPort", "https://example.com:/feed", FeedUrl::Https},
        Case{"HighestPort", "https://example.com:65535/", FeedUrl::Https},
        Case{"Ipv4Host", "https://192.0.2.1/feed", FeedUrl::Https},
        Case{"Ipv6Host", "https://[::1]:443/feed", FeedUrl::Https},
        Case{"Ipv6Full", "https://[2001:db8:0:0:0:0:0:1]/", FeedUrl::Https},
        Case{"Ipv6WithIpv4", "https://[::ffff:192.0.2.1]/", FeedUrl::Https},
        Case{"IpvFuture", "https://[v7.a:b]/", FeedUrl::Https},
        // A URL, but no feed to take: one line says which.
        Case{"PlainHttp", "http://updates.example.com/appcast.xml", FeedUrl::NotHttps},
        Case{"FileUrl", "file:///tmp/appcast.xml", FeedUrl::NotHttps},
        Case{"RelativeUrl", "updates.example.com/appcast.xml", FeedUrl::NotHttps},
        Case{"RelativeUrlColonAfterSlash", "feeds/a:b.xml", FeedUrl::NotHttps},
        Case{"NetworkPathWithoutScheme", "//updates.example.com/appcast.xml", FeedUrl::NotHttps},
        Case{"HostAndPortAsScheme", "updates.example.com:443/appcast.xml", FeedUrl::NotHttps},
        Case{"HttpsWithoutHost", "https:///appcast.xml", FeedUrl::NoHost},
        Case{"HttpsPortWithoutHost", "https://:443/appcast.xml", FeedUrl::NoHost},
        Case{"HttpsWithoutSlashes", "https:updates.example.com", FeedUrl::NoHost},
        Case{"HttpsAlone", "https:", FeedUrl::NoHost},
        // Not a URL at all, https or not: dropped without a line.
        Case{"Empty", "", FeedUrl::NotUrl},
        Case{"PortNotDigits", "https://a.example:8a/", FeedUrl::NotUrl},
        Case{"PortBeyond16Bits", "https://a.example:65536/", FeedUrl::NotUrl},
        Case{"HttpPortNotDigits", "http://a.example:http/", FeedUrl::NotUrl},
        Case{"UnclosedIpv6", "https://[::1/", FeedUrl::NotUrl},
        Case{"BracketsInAName", "https://a[b]c/feed", FeedUrl::NotUrl},
        Case{"BracketsInAPath", "https://example.com/a[1]", FeedUrl::NotUrl},
        Case{"TextAfterIpv6", "https://[::1]x/", FeedUrl::NotUrl},
        Case{"Ipv6NineGroups", "https://[1:2:3:4:5:6:7:8:9]/", FeedUrl::NotUrl},
        Case{"Ipv6TwoGaps", "https://[1::2::3]/", FeedUrl::NotUrl},
        Case{"Ipv6GroupTooLong", "https://[12345::1]/", FeedUrl::NotUrl},
        Case{"Ipv6BadIpv4", "https://[::ffff:192.0.2.256]/", FeedUrl::NotUrl},
        Case{"IpvFutureEmpty", "https://[v7.]/", FeedUrl::NotUrl},
        Case{"TwoAts", "https://a@b@example.com/", FeedUrl::NotUrl},
        Case{"SecondFragment", "https://example.com/#a#b", FeedUrl::NotUrl},
        Case{"SchemeStartsWithDigit", "1https://example.com/", FeedUrl::NotUrl},
        Case{"Space", "https://example.com/app cast.xml", FeedUrl::NotUrl},
        Case{"BadEscape", "https://example.com/%zz", FeedUrl::NotUrl},
        Case{"CutEscape", "https://example.com/%4", FeedUrl::NotUrl},
        Case{"BadEscapeInHost", "https://ex%4.com/", FeedUrl::NotUrl},
        Case{"ControlCharacter", std::string("https://example.com/\n", 21), FeedUrl::NotUrl},
        Case{"NonAscii", "https://ex\xc3\xa4mple.com/", FeedUrl::NotUrl}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pendra::bridge
