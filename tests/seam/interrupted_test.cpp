// A call interrupted before it did anything is made again; any other
// failure is handed back as it came.

#include "platform/interrupted.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pendra::platform {
namespace {

TEST(RetryInterrupted, AgainOnlyAfterEintr) {
  int calls = 0;
  const auto interruptedTwice = [&] {
    ++calls;
    if (calls <= 2) {
      errno = EINTR;
      return -1;
    }
    return 5;
  };
  EXPECT_EQ(retryInterrupted(interruptedTwice), 5);
  EXPECT_EQ(calls, 3);

  calls = 0;
  const auto wouldBlock = [&] {
    ++calls;
    errno = EAGAIN;
    return -1;
  };
  EXPECT_EQ(retryInterrupted(wouldBlock), -1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(WriteAll, EveryByteOrAFailureWithItsReason) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string text(10000, 'x');
  EXPECT_TRUE(writeAll(fds[1], text));
  ::close(fds[1]);
  std::string got(20000, '\0');
  std::size_t used = 0;
  for (ssize_t n; (n = ::read(fds[0], got.data() + used, got.size() - used)) > 0;) used += static_cast<std::size_t>(n);
  ::close(fds[0]);
  EXPECT_EQ(got.substr(0, used), text);

  errno = 0;
  EXPECT_FALSE(writeAll(-1, "x"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(writeAll(-1, ""));  // nothing to write, nothing asked of the descriptor
}

}  // namespace
}  // namespace pendra::platform
