#include "collector/listen.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#if PENDRA_HAVE_BEAST
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "collector/metrics.h"
#include "collector/sampling.h"

namespace pendra::collector {
namespace {

#if PENDRA_HAVE_BEAST
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// How many connections may be held: `wanted`, with the soft descriptor
// limit raised toward the hard one to make room (a Mac starts at 256), or
// as many as the limit leaves room for beside the process's own.
std::size_t descriptorsFor(int wanted) {
  constexpr rlim_t kOwn = 64;
  const rlim_t want = static_cast<rlim_t>(std::max(wanted, 1)) + kOwn;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return static_cast<std::size_t>(std::max(wanted, 1));
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= want) return static_cast<std::size_t>(std::max(wanted, 1));
  return static_cast<std::size_t>(limit.rlim_cur > kOwn + 16 ? limit.rlim_cur - kOwn : 16);
}

// One loop on a thread of its own serves every connection: a connection
// costs a few kilobytes and no thread, however slowly its client speaks.
class BeastServer final : public MetricsServer {
 public:
  BeastServer(platform::Platform& p, bool processEnergy, const ServerLimits& limits, Names names)
      : platform_(p), sampling_(processEnergy), limits_(limits), encoder_(names) {}
  ~BeastServer() override {
    io_.stop();
    if (thread_.joinable()) thread_.join();
    // The rest of the connections go with the loop's handlers, which own
    // them, while `order_` is still there to leave.
    waiting_.clear();
  }

  bool start(const ListenAddress& a, std::string& error) {
    const std::string where = a.host + ":" + std::to_string(a.port);
    beast::error_code ec;
    const auto address = asio::ip::make_address_v4(a.host, ec);
    if (!ec) acceptor_.open(tcp::v4(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(tcp::endpoint(address, a.port), ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = "cannot listen on " + where + ": " + ec.message();
      return false;
    }
    port_ = acceptor_.local_endpoint(ec).port();
    connections_ = descriptorsFor(limits_.connections);
    accept();
    thread_ = std::thread([this] { io_.run(); });
    return true;
  }

  std::uint16_t port() const override { return port_; }

 private:
  class Connection;
  using Order = std::list<Connection*>;

  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(BeastServer& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
    ~Connection() { unlist(); }

    void begin(Order::iterator at) {
      at_ = at;
      listed_ = true;
      read();
    }
    // Ends the connection now; its pending operations end with it.
    void drop() {
      unlist();
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream_.close();
    }
    // A scrape's answer, from the reading taken for it.
    void answer(const Reading& reading) {
      const Format f = negotiate(accept_);
      respond("200 OK", "", contentType(f), server_.encoded(reading, f));
    }

   private:
    void unlist() {
      if (listed_) server_.order_.erase(at_);
      listed_ = false;
    }

    void read() {
      parser_.emplace();
      parser_->header_limit(kMaxRequestBytes);
      parser_->body_limit(kMaxRequestBytes);
      // One deadline for the whole request, however it trickles in, and for
      // the quiet before it on a kept-alive connection.
      stream_.expires_after(std::chrono::milliseconds(server_.limits_.requestTimeoutMs));
      http::async_read(stream_, buffer_, *parser_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->requested(ec); });
    }

    void requested(beast::error_code ec) {
      if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted)
        return drop();
      if (ec == http::error::header_limit || ec == http::error::body_limit) {
        keepAlive_ = false;
        return respond("431 Request Header Fields Too Large", "", "text/plain; charset=utf-8",
                       "Request Too Large\n");
      }
      if (ec) {
        keepAlive_ = false;
        return respond("400 Bad Request", "", "text/plain; charset=utf-8", "Bad Request\n");
      }
      // A completed request puts the connection last in line to be dropped.
      server_.order_.splice(server_.order_.end(), server_.order_, at_);
      const auto& request = parser_->get();
      keepAlive_ = request.keep_alive();
      http10_ = request.version() < 11;
      head_ = request.method() == http::verb::head;
      const std::string_view target(request.target().data(), request.target().size());
      if (target != "/metrics" && !target.starts_with("/metrics?"))
        return respond("404 Not Found", "", "text/plain; charset=utf-8", "Not Found: only /metrics is served\n");
      if (!head_ && request.method() != http::verb::get)
        return respond("405 Method Not Allowed", "Allow: GET, HEAD\r\n", "text/plain; charset=utf-8",
                       "Method Not Allowed: GET or HEAD\n");
      const auto accept = request.find(http::field::accept);
      accept_ = accept == request.end() ? std::string() : std::string(accept->value());
      server_.wantReading(shared_from_this());
    }

    // The whole answer in one write.
    void respond(std::string_view status, std::string_view headers, std::string_view type, std::string_view body) {
      response_.assign("HTTP/1.1 ");
      response_ += status;
      response_ += "\r\nContent-Type: ";
      response_ += type;
      response_ += "\r\nContent-Length: ";
      response_ += std::to_string(body.size());
      response_ += "\r\n";
      response_ += headers;
      if (!keepAlive_) response_ += "Connection: close\r\n";
      else if (http10_) response_ += "Connection: keep-alive\r\n";
      char date[64];
      const std::time_t now = std::time(nullptr);
      std::tm utc{};
      if (::gmtime_r(&now, &utc) != nullptr &&
          std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc) != 0) {
        response_ += "Date: ";
        response_ += date;
        response_ += "\r\n";
      }
      response_ += "\r\n";
      if (!head_) response_ += body;
      // A reader as slow as it likes holds only this connection, for as
      // long as a request may take.
      stream_.expires_after(std::chrono::milliseconds(server_.limits_.requestTimeoutMs));
      asio::async_write(stream_, asio::buffer(response_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->written(ec); });
    }

    void written(beast::error_code ec) {
      if (ec || !keepAlive_) return drop();
      head_ = false;
      read();
    }

    BeastServer& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_{kMaxRequestBytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string accept_;
    std::string response_;
    bool keepAlive_ = true;
    bool http10_ = false;
    bool head_ = false;
    bool listed_ = false;
    Order::iterator at_;
  };

  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // Full: the connection that has gone longest without completing a
        // request makes room, so that clients that never finish one cannot
        // keep a scrape out.
        if (!order_.empty() && order_.size() >= connections_) order_.front()->drop();
        auto c = std::make_shared<Connection>(*this, std::move(socket));
        c->begin(order_.insert(order_.end(), c.get()));
      }
      if (ec == asio::error::operation_aborted) return;
      if (!ec) return accept();
      // Out of descriptors, say: try again shortly rather than stop serving
      // or spin.
      retry_.expires_after(std::chrono::milliseconds(100));
      retry_.async_wait([this](beast::error_code waited) {
        if (!waited) accept();
      });
    });
  }

  // The scrape is answered from a reading taken after it arrived; scrapes
  // that arrive together share it.
  void wantReading(std::shared_ptr<Connection> c) {
    waiting_.push_back(std::move(c));
    if (waiting_.size() > 1) return;
    asio::post(io_, [this] {
      const Reading reading = sampling_.take(platform_, true);
      ++generation_;
      std::vector<std::shared_ptr<Connection>> now;
      now.swap(waiting_);
      for (const auto& waiter : now) waiter->answer(reading);
    });
  }

  // One encoding per reading and format, whatever the number of scrapes.
  std::string_view encoded(const Reading& reading, Format f) {
    Encoded& e = f == Format::OpenMetrics ? open_ : text_;
    if (e.generation != generation_) {
      e.text.assign(encoder_.encode(reading.snapshot, reading.totals, f));
      e.generation = generation_;
    }
    return e.text;
  }

  platform::Platform& platform_;
  Sampling sampling_;
  const ServerLimits limits_;
  std::size_t connections_ = 1;  // the cap, as the descriptor limit allows
  MetricsEncoder encoder_;
  struct Encoded {
    std::uint64_t generation = 0;
    std::string text;
  } text_, open_;
  std::uint64_t generation_ = 0;
  std::vector<std::shared_ptr<Connection>> waiting_;
  Order order_;  // every connection, the one longest without a completed request first; outlives the loop
  asio::io_context io_{1};
  tcp::acceptor acceptor_{io_};
  asio::steady_timer retry_{io_};
  std::uint16_t port_ = 0;
  std::thread thread_;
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
  // Only an address read back in its own canonical form is served.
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
                                                    bool processEnergy, std::string& error,
                                                    const ServerLimits& limits, Names names) {
#if PENDRA_HAVE_BEAST
  auto server = std::make_unique<BeastServer>(p, processEnergy, limits, names);
  if (!server->start(address, error)) return nullptr;
  return server;
#else
  (void)p;
  (void)address;
  (void)processEnergy;
  (void)limits;
  (void)names;
  error = "--listen: this build has no HTTP server (build it with the Boost headers)";
  return nullptr;
#endif
}

}  // namespace pendra::collector
