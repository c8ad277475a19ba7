// What may be at the socket's path when the daemon starts: only a socket
// that nobody serves is removed; anything else is refused with one line and
// status 1, and left as it was. The socket is made 0666 by bind itself.

#include <pwd.h>

#include "tests/daemon/daemon.h"

namespace pendra::testing {
namespace {

// Each case is one starting state of the path. The plant is a plain function pointer, so its
// lambdas can capture nothing; whatever must outlive the call goes through a global.
struct PathCase {
  const char* name;
  // Puts something at `path` (in the test's folder `dir`); returns whether
  // the daemon should serve there.
  bool (*plant)(const std::string& dir, const std::string& path);
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class SocketPath : public DaemonTest, public ::testing::WithParamInterface<PathCase> {};

// A socket bound at `path` and listening: served by whoever holds `fd`.
int bindAt(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = streamSocket(AF_UNIX);
  // Listening matters as much as binding: a stream socket that is bound but not listening refuses
  // connections, just like one whose owner has gone.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The listening descriptor of the live-socket case, or -1. It has to stay open while the daemon
// starts, or that case would turn into the stale one.
int liveSocket = -1;

TEST_P(SocketPath, OnlyAStaleSocketIsReplaced) {
  const bool serves = GetParam().plant(dir_, socket_);
  struct stat before{};
  // lstat looks at the entry itself, so a dangling link counts as existing here, where stat would
  // report nothing.
  const bool existed = ::lstat(socket_.c_str(), &before) == 0;
  const std::string err = dir_ + "/stderr";
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = spawn({kDaemon}, environment(), -1, 0, errFd);
  ::close(errFd);
  running_.push_back(pid);
  if (serves) {
    bool answered = false;
    // The daemon needs time to come up, so early failures are expected: up to 500 tries with 20 ms
    // between them, about 10 s of sleeping. Each try connects once to see whether anyone listens,
    // and only then again to ping.
    for (int i = 0; i < 500 && !answered; ++i) {
      answered = client().connected() && client().request(R"({"cmd":"ping"})")["ok"] == true;
      if (!answered) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(answered);
    struct stat made{};
    ASSERT_EQ(::lstat(socket_.c_str(), &made), 0);
    EXPECT_TRUE(S_ISSOCK(made.st_mode));
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so an extra
    // bit fails as well as a missing one.
    EXPECT_EQ(made.st_mode & 07777, 0666u);
    return;
  }
  EXPECT_EQ(waitExit(pid), 1);
  std::erase(running_, pid);
  std::ifstream in(err);
  std::string line, more;
  std::getline(in, line);
  EXPECT_NE(line.find("pendra-fan-helper: "), std::string::npos) << line;
  EXPECT_FALSE(std::getline(in, more)) << "one line only, then: " << more;
  // Left exactly as it was.
  struct stat after{};
  // Holds for an empty path too: in the folder others may write, nothing existed before, so a
  // socket left behind by the refused daemon fails here.
  ASSERT_EQ(::lstat(socket_.c_str(), &after) == 0, existed);
  if (existed) {
    // The inode shows a file that was replaced by another, the mode a change of type or
    // permissions.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  if (liveSocket >= 0) {
    ::close(liveSocket);
    liveSocket = -1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketPath,
    ::testing::Values(
        PathCase{"Nothing", [](const std::string&, const std::string&) { return true; }},
        PathCase{"AStaleSocket",
                 [](const std::string&, const std::string& path) {
                   ::close(bindAt(path));  // bound, then nobody serves it
                   // Closing a bound socket does not unlink its file, so the path stays occupied
                   // with nobody behind it.
                   return true;
                 }},
        PathCase{"ALiveSocketOfAnotherProgram",
                 [](const std::string&, const std::string& path) {
                   liveSocket = bindAt(path);
                   return false;
                 }},
        PathCase{"ARegularFile",
                 [](const std::string&, const std::string& path) {
                   std::ofstream(path) << "someone's file\n";
                   return false;
                 }},
        PathCase{"AnotherUsersFile",
                 [](const std::string&, const std::string& path) {
                   std::ofstream(path) << "someone's file\n";
                   // Giving a file away takes privileges. Without them the chown fails, the result
                   // is dropped, and the case repeats the regular file, which is refused as well.
                   if (const passwd* nobody = ::getpwnam("nobody")) (void)!::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid);
                   return false;
                 }},
        PathCase{"AFifo",
                 [](const std::string&, const std::string& path) {
                   ::mkfifo(path.c_str(), 0600);
                   return false;
                 }},
        PathCase{"AFolder",
                 [](const std::string&, const std::string& path) {
                   ::mkdir(path.c_str(), 0700);
                   return false;
                 }},
        PathCase{"ALinkToAFile",
                 [](const std::string& dir, const std::string& path) {
                   std::ofstream(dir + "/victim") << "untouched\n";
                   (void)!::symlink((dir + "/victim").c_str(), path.c_str());
                   return false;
                 }},
        PathCase{"ADanglingLink",
                 [](const std::string& dir, const std::string& path) {
                   (void)!::symlink((dir + "/nowhere").c_str(), path.c_str());
                   return false;
                 }},
        PathCase{"InAFolderOthersMayWrite",
                 [](const std::string& dir, const std::string&) {
                   ::chmod(dir.c_str(), 0777);
                   return false;
                 }},
        PathCase{"InAFolderOthersMayWriteWithTheStickyBit",
                 [](const std::string& dir, const std::string&) {
                   ::chmod(dir.c_str(), 01777);
                   // With the sticky bit, only an entry's owner, the folder's owner or the
                   // superuser may remove or rename it, so other users cannot swap the socket.
                   return true;
                 }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace pendra::testing
