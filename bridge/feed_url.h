#pragma once
#include <string_view>

namespace pendra::bridge {

enum class FeedUrl { Https, NotHttps, NotUrl };

// Whether text is an absolute URL (scheme, then only characters a URL may
// hold, percent escapes well formed) and whether it is https with a host:
// a feed read over anything else could be swapped on the way.
FeedUrl classifyFeedUrl(std::string_view text);

}  // namespace pendra::bridge
