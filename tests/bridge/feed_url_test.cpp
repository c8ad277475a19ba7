#include "bridge/feed_url.h"

#include <gtest/gtest.h>

#include <string>

namespace pendra::bridge {
namespace {

struct Case {
  const char* name;
  std::string text;
  FeedUrl expected;
};

class FeedUrlCase : public testing::TestWithParam<Case> {};

TEST_P(FeedUrlCase, Classified) { EXPECT_EQ(classifyFeedUrl(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FeedUrlCase,
    testing::Values(Case{"Https", "https://updates.example.com/appcast.xml", FeedUrl::Https},
                    Case{"SchemeInCapitals", "HTTPS://updates.example.com/", FeedUrl::Https},
                    Case{"PortQueryFragment", "https://u@example.com:8443/a%20b?x=1#top", FeedUrl::Https},
                    Case{"Ipv6Host", "https://[::1]:443/feed", FeedUrl::Https},
                    Case{"PlainHttp", "http://updates.example.com/appcast.xml", FeedUrl::NotHttps},
                    Case{"FileUrl", "file:///tmp/appcast.xml", FeedUrl::NotHttps},
                    Case{"HttpsWithoutHost", "https:///appcast.xml", FeedUrl::NotHttps},
                    Case{"HttpsWithoutSlashes", "https:updates.example.com", FeedUrl::NotHttps},
                    Case{"PortNotDigits", "https://example.com:http/", FeedUrl::NotHttps},
                    Case{"Empty", "", FeedUrl::NotUrl},
                    Case{"RelativeUrl", "updates.example.com/appcast.xml", FeedUrl::NotHttps},
                    Case{"RelativeUrlColonAfterSlash", "feeds/a:b.xml", FeedUrl::NotHttps},
                    Case{"HostAndPortWithoutScheme", "updates.example.com:443/appcast.xml", FeedUrl::NotHttps},
                    Case{"SchemeStartsWithDigit", "1https://example.com/", FeedUrl::NotUrl},
                    Case{"Space", "https://example.com/app cast.xml", FeedUrl::NotUrl},
                    Case{"BadEscape", "https://example.com/%zz", FeedUrl::NotUrl},
                    Case{"CutEscape", "https://example.com/%4", FeedUrl::NotUrl},
                    Case{"ControlCharacter", std::string("https://example.com/\n", 21), FeedUrl::NotUrl},
                    Case{"NonAscii", "https://ex\xc3\xa4mple.com/", FeedUrl::NotUrl}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace pendra::bridge
