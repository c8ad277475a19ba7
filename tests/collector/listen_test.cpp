// The HTTP endpoint over loopback: negotiation, what it refuses, and a slow
// or hostile client beside a scrape.

#include "collector/listen.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/simulated.h"
#include "tests/support/system.h"

namespace pendra::collector {
namespace {

class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Whether the server has closed the connection, waiting up to `ms`.
  bool closedWithin(int ms) {
    pollfd p{fd_, POLLIN, 0};
    char c;
    return ::poll(&p, 1, ms) == 1 && ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
  }
  bool send(std::string_view bytes) {
    return pendra::testing::sendNoSignal(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the server closes, or until the response's declared
  // length has arrived.
  std::string response() {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20000) != 1) break;  // a guard against a hang, not a measure
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      if (complete(out)) break;
    }
    return out;
  }

 private:
  static bool complete(const std::string& r) {
    const std::size_t head = r.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    const std::size_t at = r.find("Content-Length: ");
    // A match beyond the blank line belongs to the body and is no header.
    if (at == std::string::npos || at > head) return false;
    // The 4 is the blank line's "\r\n\r\n" and the 16 the length of "Content-Length: "; stoul
    // stops at the line end. With the blank line at 100 and a length of 50, the response is
    // complete at 154 bytes.
    return r.size() >= head + 4 + std::stoul(r.substr(at + 16));
  }
  int fd_;
  bool connected_ = false;
};

// One request on a connection of its own, closed on return.
std::string get(std::uint16_t port, const std::string& request) {
  Connection c(port);
  EXPECT_TRUE(c.connected());
  c.send(request);
  return c.response();
}

// Expects a response that has its blank line; the 4 steps over it.
std::string body(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

struct Served {
  pendra::testing::Simulated sim = pendra::testing::simulated(
      R"({"smc": {"services": ["AppleSMC"], "keys": {"FNum": {"type": "ui8 ", "value": 1},
                                                    "F0Ac": {"type": "flt ", "value": 1500}}}})");
  std::unique_ptr<MetricsServer> server;
  explicit Served(const ServerLimits& limits = {}) {
    std::string error;
    server = MetricsServer::start(sim.p, ListenAddress{"127.0.0.1", 0}, false, error, limits);
    EXPECT_TRUE(server) << error;
  }
  std::uint16_t port() const { return server ? server->port() : 0; }
};

TEST(Listen, AnswersInTheFormatAsked) {
  Served s;
  ASSERT_TRUE(s.server);
  // OpenMetrics has no q and so counts as 1, ahead of plain text at 0.5.
  const std::string open = get(s.port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: application/openmetrics-text;"
                                         "version=1.0.0,text/plain;version=0.0.4;q=0.5\r\nConnection: close\r\n\r\n");
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(open.rfind("HTTP/1.1 200", 0), 0u) << open;
  EXPECT_NE(open.find("Content-Type: application/openmetrics-text; version=1.0.0; charset=utf-8\r\n"),
            std::string::npos);
  EXPECT_NE(body(open).find("pendra_fan_speed_rpm{fan=\"0\",name=\"Left\"} 1500\n"), std::string::npos) << open;
  // "# EOF\n" is six characters and has to be the very end; the plain text format below must not
  // contain it.
  EXPECT_EQ(body(open).substr(body(open).size() - 6), "# EOF\n");

  const std::string text = get(s.port(), "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_NE(text.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << text;
  EXPECT_EQ(body(text).find("# EOF"), std::string::npos);

  // Also shows that a query string does not keep /metrics from matching, and that HEAD gets the
  // headers without a body.
  const std::string head = get(s.port(), "HEAD /metrics?x=1 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_TRUE(body(head).empty());
}

TEST(Listen, RefusesOtherPathsAndMethods) {
  Served s;
  ASSERT_TRUE(s.server);
  const struct {
    const char* request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 404"},
      {"GET /metrics/x HTTP/1.0\r\n\r\n", "HTTP/1.1 404"},
      {"GET /etc/passwd HTTP/1.0\r\n\r\n", "HTTP/1.1 404"},
      {"POST /metrics HTTP/1.0\r\nContent-Length: 1\r\n\r\nx", "HTTP/1.1 405"},
      {"DELETE /metrics HTTP/1.0\r\n\r\n", "HTTP/1.1 405"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    const std::string r = get(s.port(), c.request);
    EXPECT_EQ(r.rfind(c.status, 0), 0u) << c.request << " -> " << r;
    EXPECT_EQ(r.find("pendra_"), std::string::npos);
  }
  EXPECT_NE(get(s.port(), "PUT /metrics HTTP/1.0\r\n\r\n").find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
}

// A request head larger than the limit is refused, read no further, and
// the server goes on serving.
TEST(Listen, RefusesAnOversizedRequest) {
  Served s;
  ASSERT_TRUE(s.server);
  Connection big(s.port());
  ASSERT_TRUE(big.connected());
  // The header line is left unfinished, so the request head keeps growing with each filler.
  big.send("GET /metrics HTTP/1.1\r\nX-Filler: ");
  const std::string filler(4096, 'a');
  // Up to 64 times 4096 bytes, 256 KiB, ending early once the server stops taking data and a send
  // fails.
  for (int i = 0; i < 64 && big.send(filler); ++i) {
  }
  EXPECT_EQ(big.response().rfind("HTTP/1.", 0), 0u);  // an error status, not metrics
  EXPECT_NE(get(s.port(), "GET /metrics HTTP/1.0\r\n\r\n").find(" 200 OK"), std::string::npos);
}

// Clients that stall, sending half a request or reading nothing of a large
// answer, hold only their own connections: a scrape beside them is answered
// while they still stall.
TEST(Listen, SlowClientsHoldUpNoScrape) {
  Served s;
  ASSERT_TRUE(s.server);
  Connection halfRequest(s.port());
  ASSERT_TRUE(halfRequest.send("GET /metr"));
  // Held by pointer, because a Connection closes its socket when destroyed and must not be copied
  // as the vector grows.
  std::vector<std::unique_ptr<Connection>> nonReaders;
  // Half the limit leaves connections free for the scrape. Each client queues 50 requests and
  // reads none of the answers.
  for (int i = 0; i < kMaxConnections / 2; ++i) {
    nonReaders.push_back(std::make_unique<Connection>(s.port()));
    std::string pipelined;
    for (int k = 0; k < 50; ++k) pipelined += "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    nonReaders.back()->send(pipelined);
  }
  // The stalled clients are still in scope here, so their connections stay open while this request
  // is answered.
  const std::string r = get(s.port(), "GET /metrics HTTP/1.0\r\n\r\n");
  EXPECT_NE(r.find(" 200 OK"), std::string::npos) << r;
  EXPECT_NE(body(r).find("pendra_fan_speed_rpm"), std::string::npos);
}

TEST(Listen, KeepsAConnectionAliveForTheNextRequest) {
  Served s;
  ASSERT_TRUE(s.server);
  Connection c(s.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    const std::string r = c.response();
    EXPECT_EQ(r.rfind("HTTP/1.1 200", 0), 0u) << i << ": " << r;
    EXPECT_EQ(r.find("Connection: close"), std::string::npos);
  }
  ASSERT_TRUE(c.send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_NE(c.response().find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_TRUE(c.closedWithin(2000));
}

// The deadline holds for the whole request: a client that keeps sending a
// byte now and then is ended when it runs out, however busy it looks.
TEST(Listen, ARequestThatTricklesInIsEndedAtItsDeadline) {
  Served s(ServerLimits{kMaxConnections, 300});
  ASSERT_TRUE(s.server);
  Connection slow(s.port());
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(100, 'a');
  std::size_t sent = 0;
  while (sent < request.size() && slow.send(request.substr(sent, 1))) {
    ++sent;
    if (slow.closedWithin(50)) break;
  }
  // 300 ms at 50 ms a byte, with room for a busy machine; never all 100.
  EXPECT_LT(sent, request.size());
  EXPECT_TRUE(slow.closedWithin(2000));
  EXPECT_NE(get(s.port(), "GET /metrics HTTP/1.0\r\n\r\n").find(" 200 OK"), std::string::npos);
}

// When every place is taken, a new connection ends the one that has gone
// longest without completing a request; one that completed a request since
// goes to the back of that line.
TEST(Listen, AFullServerEndsTheConnectionLongestWithoutARequest) {
  Served s(ServerLimits{4, 20000});
  ASSERT_TRUE(s.server);
  std::vector<std::unique_ptr<Connection>> c;
  for (int i = 0; i < 4; ++i) {
    c.push_back(std::make_unique<Connection>(s.port()));
    ASSERT_TRUE(c.back()->send("GET /metr"));
    // The server takes them in this order.
    EXPECT_FALSE(c.back()->closedWithin(100));
  }
  // The oldest completes its request on the same connection.
  ASSERT_TRUE(c[0]->send("ics HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(c[0]->response().rfind("HTTP/1.1 200", 0), 0u);
  // A scrape comes: the second, which never completed one, makes room.
  EXPECT_NE(get(s.port(), "GET /metrics HTTP/1.0\r\n\r\n").find(" 200 OK"), std::string::npos);
  EXPECT_TRUE(c[1]->closedWithin(2000));
  EXPECT_FALSE(c[0]->closedWithin(0));
  EXPECT_FALSE(c[2]->closedWithin(0));
  EXPECT_FALSE(c[3]->closedWithin(0));
  // The scrape is done and gone; a fifth fills the place again, and the
  // next scrape ends the third. The first still waits behind it.
  c.push_back(std::make_unique<Connection>(s.port()));
  ASSERT_TRUE(c.back()->send("GET /"));
  EXPECT_FALSE(c.back()->closedWithin(100));
  EXPECT_NE(get(s.port(), "GET /metrics HTTP/1.0\r\n\r\n").find(" 200 OK"), std::string::npos);
  EXPECT_TRUE(c[2]->closedWithin(2000));
  EXPECT_FALSE(c[0]->closedWithin(0));
}

TEST(Listen, ABoundPortIsReported) {
  Served s;
  ASSERT_TRUE(s.server);
  std::string error;
  const auto second = MetricsServer::start(s.sim.p, ListenAddress{"127.0.0.1", s.port()}, false, error);
  EXPECT_FALSE(second);
  // The message says why.
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(s.port()) + ": Address already in use");
}

}  // namespace
}  // namespace pendra::collector
