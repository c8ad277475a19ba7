// The files the daemon opens beside the simulated machine, planted by
// someone else: nothing is written through a link, nothing is waited on, and
// a file that is not a regular one is refused at start with one line.

#include <sys/stat.h>

#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

struct Planted {
  const char* name;
  const char* path;  // beside the others: "machine", "state", "state.lock", "trace", "fan.sock.lock", ...
  const char* kind;  // "fifo", "link" (to a file of its own), "folder"
  int status;        // the daemon's exit status; 0: it serves, and stops when told
};
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class PlantedFile : public DaemonTest, public ::testing::WithParamInterface<Planted> {};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_P(PlantedFile, IsNeitherFollowedNorWaitedOn) {
  const Planted& p = GetParam();
  const std::string at = dir_ + "/" + p.path;
  const std::string target = dir_ + "/target";
  std::ofstream(target) << "kept\n";
  if (std::string(p.kind) == "fifo") {
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  } else if (std::string(p.kind) == "link") {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0);
  } else {
    ASSERT_EQ(::mkdir(at.c_str(), 0700), 0);
  }
  if (std::string(p.path) == "machine") machine_ = at;
  socket_ = dir_ + "/fan.sock";
  trace_ = dir_ + "/trace";
  state_ = dir_ + "/state";

  int err[2];
  ASSERT_EQ(pipeCloexec(err), 0);
  const pid_t pid = spawn({kDaemon}, environment(true), -1, 0, err[1]);
  running_.push_back(pid);
  ::close(err[1]);
  if (p.status == 0) {
    Client c;
    for (int i = 0; i < 200 && !c.connected(); ++i) {
      std::this_thread::sleep_for(20ms);
      c = client();
    }
    ASSERT_TRUE(c.connected());
    EXPECT_EQ(c.request(R"({"cmd":"manual","rpm":3000})")["manual"], true);
    EXPECT_EQ(stop(pid, SIGTERM), 0);
  } else {
    EXPECT_EQ(waitExit(pid, 5s), p.status);  // promptly: -1 would be a hang
    std::erase(running_, pid);
    Client message(err[0]);
    const auto line = message.line(2s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("pendra-fan-helper: ", 0), 0u) << *line;
    EXPECT_NE(line->find(at), std::string::npos) << *line;
    EXPECT_TRUE(message.closedWithoutReply(2s));  // one line, nothing after it
  }
  EXPECT_EQ(contents(target), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedFile,
    ::testing::Values(Planted{"MachineIsAFifo", "machine", "fifo", 2}, Planted{"MachineIsAFolder", "machine", "folder", 2},
                      Planted{"StateIsAFifo", "state", "fifo", 2}, Planted{"StateIsALink", "state", "link", 2},
                      Planted{"StateIsAFolder", "state", "folder", 2},
                      Planted{"StateLockIsAFifo", "state.lock", "fifo", 2},
                      Planted{"StateLockIsALink", "state.lock", "link", 2},
                      Planted{"TraceIsAFifo", "trace", "fifo", 2}, Planted{"TraceIsALink", "trace", "link", 2},
                      Planted{"InstanceLockIsAFifo", "fan.sock.lock", "fifo", 1},
                      Planted{"InstanceLockIsALink", "fan.sock.lock", "link", 1},
                      Planted{"OldTemporaryNameIsALink", "state.tmp", "link", 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DaemonTest, EveryFileItMakesIsPrivate) {
  const pid_t pid = start({}, true);
  EXPECT_EQ(client().request(R"({"cmd":"manual","rpm":3000})")["manual"], true);
  for (const std::string& path : {state_, state_ + ".lock", trace_, socket_ + ".lock"}) {
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  EXPECT_EQ(stop(pid, SIGTERM), 0);
}

}  // namespace
}  // namespace pendra::testing
