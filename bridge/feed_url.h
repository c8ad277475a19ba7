#pragma once
#include <string_view>

namespace pendra::bridge {

enum class FeedUrl { Https, NotHttps, NotUrl };

// Whether text is a URL (only characters a URL may hold, percent escapes
// well formed; absolute, or relative with no colon in its first segment) and
// whether it is https with a host: a feed read over anything else could be
// swapped on the way, and a relative one names no server.
FeedUrl classifyFeedUrl(std::string_view text);

}  // namespace pendra::bridge
