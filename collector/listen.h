#pragma once
// `--listen`: an HTTP endpoint for Prometheus. GET /metrics samples the
// machine on every scrape and answers in the format the Accept header asks
// for; any other path is 404 and any other method 405.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "collector/metrics.h"
#include "platform/platform.h"

namespace pendra::collector {

struct ListenAddress {
  std::string host;  // dotted IPv4
  std::uint16_t port = 0;
};

// "ADDR:PORT" with a dotted IPv4 address or "localhost", or ":PORT" for
// loopback; port 0 lets the system choose. Absent, with `error` set, for
// anything else.
std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& error);

// Limits of the endpoint: connections held at once (a new one, when all
// are taken, ends the one that has gone longest without completing a
// request; fewer when the process may not open that many descriptors), the
// bytes of a request's head, and how long a whole request may take to
// arrive (the quiet before it on a kept-alive connection included) or a
// response to leave. Connections cost a few kilobytes each and no thread:
// enough places that a crowd of slow clients does not make the server
// churn through them while a scrape waits in the listen queue.
inline constexpr int kMaxConnections = 1024;
inline constexpr int kMaxRequestBytes = 8192;
inline constexpr int kRequestTimeoutMs = 5000;

struct ServerLimits {
  int connections = kMaxConnections;
  int requestTimeoutMs = kRequestTimeoutMs;
};

class MetricsServer {
 public:
  // Serving until destroyed; absent, with `error` set, when the address
  // cannot be bound or the build has no HTTP server. Scrapes sample `p`
  // one at a time; `p` outlives the server.
  static std::unique_ptr<MetricsServer> start(platform::Platform& p, const ListenAddress& address,
                                              bool processEnergy, std::string& error,
                                              const ServerLimits& limits = {}, Names names = Names::Pendra);
  virtual ~MetricsServer() = default;
  // The port bound, which is the chosen one when 0 was asked for.
  virtual std::uint16_t port() const = 0;
};

}  // namespace pendra::collector
