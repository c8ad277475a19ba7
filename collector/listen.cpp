#include "collector/listen.h"

#include <arpa/inet.h>
#if PENDRA_HAVE_CIVETWEB
#include <civetweb.h>
#endif

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "collector/metrics.h"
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
    // No document root: nothing is served from disk, and the two handlers
    // below answer every path.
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
    mg_set_request_handler(context_, "**", &CivetServer::notFound, this);
    return true;
  }

  std::uint16_t port() const override { return port_; }

 private:
  static int handle(mg_connection* c, void* self) { return static_cast<CivetServer*>(self)->serve(c); }
  static int notFound(mg_connection* c, void*) {
    respond(c, "404 Not Found", "", "text/plain; charset=utf-8", "Not Found: only /metrics is served\n", false);
    return 404;
  }

  // The whole answer in one write: the library's header calls send a line
  // at a time (a packet each on a connection without delay), and format
  // their dates with a function that is not safe on several threads.
  static void respond(mg_connection* c, std::string_view status, std::string_view headers, std::string_view type,
                      std::string_view body, bool head) {
    thread_local std::string response;
    response.assign("HTTP/1.1 ");
    response += status;
    response += "\r\nContent-Type: ";
    response += type;
    response += "\r\nContent-Length: ";
    response += std::to_string(body.size());
    response += "\r\n";
    response += headers;
    char date[64];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (::gmtime_r(&now, &utc) != nullptr && std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc) != 0) {
      response += "Date: ";
      response += date;
      response += "\r\n";
    }
    response += "\r\n";
    if (!head) response += body;
    mg_write(c, response.data(), response.size());
  }

  int serve(mg_connection* c) {
    const mg_request_info* request = mg_get_request_info(c);
    const bool head = std::strcmp(request->request_method, "HEAD") == 0;
    if (!head && std::strcmp(request->request_method, "GET") != 0) {
      respond(c, "405 Method Not Allowed", "Allow: GET, HEAD\r\n", "text/plain; charset=utf-8",
              "Method Not Allowed: GET or HEAD\n", false);
      return 405;
    }
    const char* accept = mg_get_header(c, "Accept");
    const Format f = negotiate(accept != nullptr ? accept : "");
    const std::shared_ptr<const Reading> reading = read();
    // Each connection has a thread of its own, and an encoder with it.
    thread_local MetricsEncoder encoder;
    respond(c, "200 OK", "", contentType(f), encoder.encode(reading->snapshot, reading->totals, f), head);
    return 200;
  }

  // A sample taken after the scrape arrived. Scrapes that arrive while one
  // is being taken share the next one: they wait for each other, not each
  // for all the others in turn. The samples share the state that links one
  // to the next, so only one is taken at a time; nobody holds the lock while
  // a client is written to, so a slow reader holds up nobody else.
  std::shared_ptr<const Reading> read() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t wanted = started_ + 1;
    while (finished_ < wanted) {
      if (busy_) {
        changed_.wait(lock);
        continue;
      }
      busy_ = true;
      ++started_;
      lock.unlock();
      auto fresh = std::make_shared<const Reading>(sampling_.take(platform_, true));
      lock.lock();
      latest_ = std::move(fresh);
      ++finished_;
      busy_ = false;
      changed_.notify_all();
    }
    return latest_;
  }

  platform::Platform& platform_;
  Sampling sampling_;  // touched only by the one taking a sample
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  std::uint64_t started_ = 0;
  std::uint64_t finished_ = 0;
  std::shared_ptr<const Reading> latest_;  // shared by the scrapes that wanted it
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
