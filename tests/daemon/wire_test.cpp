// The daemon over its socket: replies to awkward requests, line framing, the
// peer check, the connection limit, peers that vanish, and a socket that
// cannot be set up.

#include <pwd.h>

#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

class Wire : public DaemonTest {};

// "status" for a status reply, else the failure code; "none" without a reply.
std::string kind(const std::optional<std::string>& line) {
  if (!line) return "none";
  const json r = json::parse(*line, nullptr, false);
  if (r.value("ok", false) && r.value("version", 0) == 3) return "status";
  return r.value("code", "unreadable");
}

TEST_F(Wire, AwkwardRequestsGetTheirRepliesAndTheDaemonServesOn) {
  start();
  Client c = client();
  const json bad = {{"ok", false}, {"code", "BAD_REQUEST"}};
  const json noFans = {{"ok", false}, {"code", "NO_FANS"}, {"installed", true}};
  struct Case {
    const char* line;
    json reply;
  };
  for (const Case& k : {Case{"not json", bad}, Case{"[1, 2]", bad}, Case{R"({"cmd": 1})", bad},
                        Case{R"({"cmd": "PING"})", bad}, Case{R"({"cmd": "manual", "fans": [{"index": 9, "rpm": 2000}]})", noFans},
                        Case{R"({"cmd": "manual"})", noFans}}) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(c.request(k.line), k.reply);
  }
  // Index "1" counts as 0, 1.9 as 1.
  json r = c.request(R"({"cmd": "manual", "fans": [{"index": "1", "rpm": 2000}, {"index": 1.9, "rpm": 9000}]})");
  EXPECT_EQ(r["manual"], true);
  EXPECT_EQ(c.request(R"({"cmd":"status"})").size(), c.request(R"({"cmd":"ping"})").size());
  r = c.request(R"({"cmd": "auto"})");
  EXPECT_EQ(r["manual"], false);
  EXPECT_EQ(r["fans"].size(), 2u);
  EXPECT_FALSE(r.contains("revert"));
  const auto writes = traceWrites(trace_);
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<std::string, std::string>{"F0Tg", "0000fa44"}),
            writes.end());  // 2000 on fan 0
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::pair<std::string, std::string>{"F1Tg", "0008c345"}),
            writes.end());  // 9000 held at fan 1's maximum, 6241
}

TEST_F(Wire, Framing) {
  start();
  Client c = client();
  const std::string ping = "status", bad = "BAD_REQUEST";
  auto reply = [&] { return kind(c.line()); };

  // Two requests in one write: two replies, in order.
  c.send("{\"cmd\":\"ping\"}\n{\"cmd\":\"nope\"}\n");
  EXPECT_EQ(reply(), ping);
  EXPECT_EQ(reply(), bad);

  // One request split across writes: one reply, once its line feed arrives.
  c.send("{\"cmd\":");
  std::this_thread::sleep_for(50ms);
  c.send("\"pi");
  EXPECT_FALSE(c.line(200ms));
  c.send("ng\"}\n");
  EXPECT_EQ(reply(), ping);

  // Blank lines get nothing, with or without a carriage return; one before
  // a line feed is white space to the parser.
  c.send("\n\r\n\n{\"cmd\":\"ping\"}\r\n\r\n\n");
  EXPECT_EQ(reply(), ping);
  EXPECT_FALSE(c.line(200ms));

  // A last line without a line feed is dropped when the peer closes.
  c.send("{\"cmd\":\"ping\"}");
  ::shutdown(c.fd(), SHUT_WR);
  EXPECT_TRUE(c.closedWithoutReply());
}

// The cap is the line's length without its line feed, however its bytes
// arrive: 65,536 is answered, 65,537 ends the connection unanswered (and
// only it).
struct Cap {
  const char* name;
  std::size_t length;
  std::size_t piece;  // bytes per write; 0: the line and its line feed in one write
  bool answered;
};
void PrintTo(const Cap& c, std::ostream* os) { *os << c.name; }

class LineCap : public Wire, public ::testing::WithParamInterface<Cap> {};

TEST_P(LineCap, HoldsAtExactlyItsLengthHoweverTheBytesArrive) {
  start();
  Client keeps = client();
  EXPECT_EQ(keeps.request(R"({"cmd":"manual","rpm":3000})")["manual"], true);
  Client c = client();
  std::string line = R"({"cmd":"ping"})";
  line += std::string(GetParam().length - line.size(), ' ');
  line += '\n';
  if (GetParam().piece == 0) {
    c.send(line);
  } else {
    for (std::size_t at = 0; at < line.size(); at += GetParam().piece) {
      c.send(std::string_view(line).substr(at, GetParam().piece));
      std::this_thread::sleep_for(1ms);
    }
  }
  if (GetParam().answered) {
    EXPECT_EQ(kind(c.line()), "status");
  } else {
    EXPECT_TRUE(c.closedWithoutReply());
  }
  EXPECT_EQ(keeps.request(R"({"cmd":"status"})")["manual"], true);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineCap,
                         ::testing::Values(Cap{"AtTheCapInOneWrite", 65536, 0, true},
                                           Cap{"AtTheCapInPieces", 65536, 4000, true},
                                           Cap{"OneOverInOneWrite", 65537, 0, false},
                                           Cap{"OneOverInPieces", 65537, 4000, false},
                                           Cap{"OneOverInPiecesAcrossTheFirstRead", 65537, 4095, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Wire, PeersThatVanishBeforeTheirRepliesDisturbNoOne) {
  start();
  for (int i = 0; i < 20; ++i) {
    Client gone = client();
    std::string burst;
    for (int j = 0; j < 200; ++j) burst += "{\"cmd\":\"status\"}\n";
    gone.send(burst);
  }
  EXPECT_EQ(client().request(R"({"cmd":"ping"})")["ok"], true);
}

TEST_F(Wire, AtMost64ConnectionsAreServedAndTheNextWaits) {
  start();
  std::vector<Client> served;
  for (int i = 0; i < 64; ++i) {
    served.push_back(client());
    ASSERT_EQ(served.back().request(R"({"cmd":"ping"})")["ok"], true) << "connection " << i;
  }
  Client waiting = client();
  ASSERT_TRUE(waiting.connected());  // in the backlog
  waiting.send("{\"cmd\":\"ping\"}\n");
  EXPECT_FALSE(waiting.line(300ms));
  served.pop_back();
  EXPECT_TRUE(waiting.line());
}

// Connects as another user (nobody) from a child and tells whether a reply came.
bool answeredAsNobody(const std::string& socket) {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    Client c(connectTo(socket));
    if (!c.connected()) ::_exit(4);
    c.send("{\"cmd\":\"ping\"}\n");
    if (c.line()) ::_exit(0);
    ::_exit(1);
  }
  const int status = waitExit(pid);
  EXPECT_TRUE(status == 0 || status == 1) << "child status " << status;
  return status == 0;
}

TEST_F(Wire, APeerOfAnotherUserIsClosedWithoutAReplyUnlessItIsTheAllowedOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to connect as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ::chmod(dir_.c_str(), 0755);  // nobody must reach the socket file

  pid_t pid = start();
  EXPECT_FALSE(answeredAsNobody(socket_));
  EXPECT_EQ(client().request(R"({"cmd":"ping"})")["ok"], true);  // the superuser is served
  ASSERT_EQ(stop(pid, SIGTERM), 0);

  start({"--uid", std::to_string(nobody->pw_uid)});
  EXPECT_TRUE(answeredAsNobody(socket_));
}

TEST_F(Wire, ASocketThatCannotBeSetUpEndsWithStatusOne) {
  for (const std::string& path : {dir_ + "/missing/fan.sock", dir_ + "/" + std::string(120, 's')}) {
    SCOPED_TRACE(path);
    auto env = environment();
    env["PENDRA_FAN_SOCKET"] = path;
    const pid_t pid = spawn({kDaemon}, env);
    EXPECT_EQ(waitExit(pid), 1);
  }
}

}  // namespace
}  // namespace pendra::testing

namespace pendra::testing {
namespace {

TEST_F(Wire, AMachineThatCannotBeLoadedEndsWithStatusTwoBeforeTouchingTheSocket) {
  std::ofstream(state_) << "{\"pendraSmcState\":1,\"clock\":";  // torn
  const pid_t pid = spawn({kDaemon}, environment(true));
  EXPECT_EQ(waitExit(pid), 2);
  struct stat st{};
  EXPECT_NE(::lstat(socket_.c_str(), &st), 0);
}

}  // namespace
}  // namespace pendra::testing

namespace pendra::testing {
namespace {

TEST_F(Wire, OutOfDescriptorsTheAcceptLoopWaitsInsteadOfSpinningAndServesAgainAfter) {
  const pid_t pid = start({}, false, 20);  // a dozen go to the loop, the locks and the trace
  std::vector<Client> clients;
  for (int i = 0; i < 24; ++i) clients.push_back(client());
  std::this_thread::sleep_for(200ms);
  const auto before = processCpuSeconds(pid);
  ASSERT_TRUE(before);
  std::this_thread::sleep_for(1s);
  const auto after = processCpuSeconds(pid);
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, 0.3);
  clients.clear();
  EXPECT_EQ(client().request(R"({"cmd":"ping"})")["ok"], true);
}

TEST_F(Wire, RepliesToAPeerThatReadsLateAreAllDeliveredWhole) {
  start();
  Client c = client();
  constexpr int kRequests = 5000;  // well beyond what the socket buffers hold
  std::string burst;
  for (int i = 0; i < kRequests; ++i) burst += "{\"cmd\":\"status\"}\n";
  std::thread writer([&] { c.send(burst); });
  std::this_thread::sleep_for(300ms);
  int whole = 0;
  for (int i = 0; i < kRequests; ++i) {
    const auto line = c.line();
    if (!line) break;
    if (kind(line) == "status") ++whole;
  }
  writer.join();
  EXPECT_EQ(whole, kRequests);
  EXPECT_FALSE(c.line(100ms));
}

}  // namespace
}  // namespace pendra::testing
