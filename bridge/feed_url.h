#pragma once
#include <string_view>

namespace pendra::bridge {

// The verdict on an appcastUrl. NotUrl: not all of it is a well-formed URL
// reference (RFC 3986: ASCII, percent escapes complete, a scheme or a first
// segment without a colon, a host that is a name, an IPv4 address or a
// bracketed IPv6 literal, a port of digits up to 65535). Otherwise Https
// only for an https URL with a host: a feed read over anything else could be
// swapped on the way (NotHttps), and one without a host names no server
// (NoHost).
enum class FeedUrl { Https, NotHttps, NoHost, NotUrl };
FeedUrl classifyFeedUrl(std::string_view text);

}  // namespace pendra::bridge
