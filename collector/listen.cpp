#include "collector/listen.h"

#include <arpa/inet.h>
#if PENDRA_HAVE_CIVETWEB
#include <civetweb.h>
#endif

#include <charconv>
#include <cstring>
#include <mutex>

#include "collector/sampling.h"

namespace pendra::collector {
namespace {

#if PENDRA_HAVE_CIVETWEB
class CivetServer final : public MetricsServer {
 public:
  CivetServer(platform::Platform& p, bool processEnergy) : platform_(p), sampling_(processEnergy) {}
  ~CivetServer() override {
    if (context_ != nullptr) mg_stop(context_);
  }

  bool start(const ListenAddress& a, std::string& error) {
    const std::string ports = a.host + ":" + std::to_string(a.port);
    const std::string threads = std::to_string(kMaxConnections);
    const std::string requestBytes = std::to_string(kMaxRequestBytes);
    const std::string timeout = std::to_string(kRequestTimeoutMs);
    // No document root: nothing is served from disk, and the one handler
    // below is all there is.
    const char* options[] = {"listening_ports", ports.c_str(),
                             "num_threads", threads.c_str(),
                             "max_request_size", requestBytes.c_str(),
                             "request_timeout_ms", timeout.c_str(),
                             "enable_keep_alive", "yes",
                             "keep_alive_timeout_ms", timeout.c_str(),
                             "tcp_nodelay", "1",
                             nullptr};
    mg_callbacks callbacks{};
    callbacks.log_message = [](const mg_connection*, const char*) { return 1; };  // the collector keeps quiet
    context_ = mg_start(&callbacks, this, options);
    if (context_ == nullptr) {
      error = "cannot listen on " + ports;
      return false;
    }
    mg_server_port bound{};
    if (mg_get_server_ports(context_, 1, &bound) != 1) {
      error = "cannot listen on " + ports;
      return false;
    }
    port_ = static_cast<std::uint16_t>(bound.port);
    mg_set_request_handler(context_, "/metrics$", &CivetServer::handle, this);
    return true;
  }

  std::uint16_t port() const override { return port_; }

 private:
  static int handle(mg_connection* c, void* self) {
    return static_cast<CivetServer*>(self)->serve(c);
  }

  int serve(mg_connection* c) {
    const mg_request_info* request = mg_get_request_info(c);
    const bool head = std::strcmp(request->request_method, "HEAD") == 0;
    if (!head && std::strcmp(request->request_method, "GET") != 0) {
      mg_response_header_start(c, 405);
      mg_response_header_add(c, "Allow", "GET, HEAD", -1);
      mg_response_header_add(c, "Content-Length", "0", -1);
      mg_response_header_send(c);
      return 405;
    }
    const char* accept = mg_get_header(c, "Accept");
    const Format f = negotiate(accept != nullptr ? accept : "");
    std::string body;
    {
      // One sample at a time: they share the state that links one to the
      // next. The copy leaves the lock before the client is written to, so
      // a slow reader holds up nobody else.
      std::lock_guard<std::mutex> lock(mutex_);
      body.assign(*sampling_.take(platform_, f));
    }
    const std::string type(contentType(f));
    const std::string length = std::to_string(body.size());
    mg_response_header_start(c, 200);
    mg_response_header_add(c, "Content-Type", type.c_str(), -1);
    mg_response_header_add(c, "Content-Length", length.c_str(), -1);
    mg_response_header_send(c);
    if (!head) mg_write(c, body.data(), body.size());
    return 200;
  }

  platform::Platform& platform_;
  std::mutex mutex_;
  Sampling sampling_;
  mg_context* context_ = nullptr;
  std::uint16_t port_ = 0;
};
#endif

}  // namespace

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    error = "--listen " + std::string(text) + ": expected ADDR:PORT";
    return std::nullopt;
  }
  const std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  const auto r = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || value > 65535 ||
      port.front() == '+') {
    error = "--listen " + std::string(text) + ": the port is a number from 0 to 65535";
    return std::nullopt;
  }
  ListenAddress a;
  a.port = static_cast<std::uint16_t>(value);
  if (host.empty() || host == "localhost") {
    a.host = "127.0.0.1";
    return a;
  }
  // Only an address read back in its own canonical form goes to the
  // server's option text, which has a syntax of its own (lists, suffixes).
  in_addr parsed{};
  char canonical[INET_ADDRSTRLEN] = {};
  const std::string hostText(host);
  if (::inet_pton(AF_INET, hostText.c_str(), &parsed) != 1 ||
      ::inet_ntop(AF_INET, &parsed, canonical, sizeof canonical) == nullptr) {
    error = "--listen " + std::string(text) + ": the address is a dotted IPv4 address or localhost";
    return std::nullopt;
  }
  a.host = canonical;
  return a;
}

std::unique_ptr<MetricsServer> MetricsServer::start(platform::Platform& p, const ListenAddress& address,
                                                    bool processEnergy, std::string& error) {
#if PENDRA_HAVE_CIVETWEB
  static std::once_flag library;
  std::call_once(library, [] { mg_init_library(0); });
  auto server = std::make_unique<CivetServer>(p, processEnergy);
  if (!server->start(address, error)) return nullptr;
  return server;
#else
  (void)p;
  (void)address;
  (void)processEnergy;
  error = "--listen: this build has no HTTP server (build it with CivetWeb)";
  return nullptr;
#endif
}

}  // namespace pendra::collector
