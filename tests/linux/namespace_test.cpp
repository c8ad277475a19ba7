// The interface counters on the running kernel, in network namespaces the
// test makes (the superuser only; skipped otherwise): two interfaces that
// swap names, and one moved in from another namespace under the counted
// one's name, give no rate from a lifetime counter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "collector/samplers.h"
#include "collector/snapshot.h"
#include "platform/clock.h"
#include "platform/linux/native.h"

namespace pendra::platform::kernel {
namespace {

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

// Two named namespaces of the test's own, removed with their interfaces.
class Namespaces {
 public:
  Namespaces()
      : a_("pendra-test-" + std::to_string(::getpid()) + "-a"), b_("pendra-test-" + std::to_string(::getpid()) + "-b") {
    made_ = sh("ip netns add " + a_ + " && ip netns add " + b_);
  }
  ~Namespaces() { sh("ip netns del " + a_ + " 2>/dev/null; ip netns del " + b_ + " 2>/dev/null"); }
  bool made() const { return made_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

 private:
  std::string a_, b_;
  bool made_ = false;
};

bool enter(const std::string& name) {
  const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
  ::close(fd);
  return ok;
}

// Broadcast datagrams out of one interface of the current namespace.
bool send(const std::string& iface, int datagrams) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const int on = 1;
  bool ok = ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 &&
            ::setsockopt(s, SOL_SOCKET, SO_BINDTODEVICE, iface.c_str(), static_cast<socklen_t>(iface.size())) == 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  const std::string payload(1000, 'x');
  for (int i = 0; ok && i < datagrams; ++i)
    ok = ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0;
  ::close(s);
  return ok;
}

// In a child that has entered namespace `a` with a sysfs of its own (as
// `ip netns exec` does), the collector's interface counters across the
// changes; the up rates of each sample, or an error, come back as text.
std::string scenario(const Namespaces& ns) {
  std::ostringstream out;
  if (!enter(ns.a()) || ::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0 ||
      ::umount2("/sys", MNT_DETACH) != 0 || ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return "error: cannot enter the namespace with a sysfs of its own";
  // Lifetime counters: v1 3 MB, m0 (in the other namespace) 6 MB.
  if (!send("v0", 10) || !send("v1", 3000)) return "error: cannot send";
  if (!enter(ns.b()) || !send("m0", 6000) || !enter(ns.a())) return "error: cannot send in the other namespace";

  auto clock = std::make_shared<ManualClock>(100.0);
  Platform p = linuxPlatform("/", clock, kernelAddressLookup());
  std::optional<collector::CounterReference> prev;
  const auto sample = [&] {
    clock->advance(1);
    const collector::NetCounters net = collector::netSample(p);
    out << collector::counterRates(prev, net.sources, clock->now()).second << " ";
  };
  sample();
  if (!sh("ip link set v0 down && ip link set v1 down && ip link set v0 name vt && ip link set v1 name v0 &&"
          " ip link set vt name v1 && ip link set v0 up && ip link set v1 up &&"
          " ip route replace default via 10.231.1.1 dev v0"))
    return "error: cannot swap the names";
  sample();  // the swap: another interface under the route's name
  if (!send("v0", 5)) return "error: cannot send";
  sample();
  if (!sh("ip link del v0 && ip -n " + ns.b() + " link set m0 name v0 && ip -n " + ns.b() + " link set v0 netns " +
          ns.a() + " && ip link set v0 up && ip addr add 10.231.2.2/24 dev v0 &&"
                   " ip route replace default via 10.231.2.1 dev v0"))
    return "error: cannot move the interface in";
  sample();  // moved in under the route's name
  if (!send("v0", 5)) return "error: cannot send";
  sample();
  return out.str();
}

TEST(Namespaces, NoRateFromALifetimeCounterWhenNamesSwapOrOneMovesIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to make network namespaces";
  if (!sh("command -v ip >/dev/null")) GTEST_SKIP() << "needs ip (iproute2) to make network namespaces";
  Namespaces ns;
  if (!ns.made()) GTEST_SKIP() << "network namespaces cannot be made here";
  const std::string a = "ip -n " + ns.a() + " ", b = "ip -n " + ns.b() + " ";
  ASSERT_TRUE(sh(a + "link set lo up && " + a + "link add v0 type veth peer name p0 && " + a +
                 "link add v1 type veth peer name p1 && " + a + "link set v0 up && " + a + "link set p0 up && " + a +
                 "link set v1 up && " + a + "link set p1 up && " + a + "addr add 10.231.0.2/24 dev v0 && " + a +
                 "addr add 10.231.1.2/24 dev v1 && " + a + "route add default via 10.231.0.1 dev v0 && " + b +
                 "link add m0 type veth peer name mp0 && " + b + "link set m0 up && " + b + "link set mp0 up && " + b +
                 "addr add 10.231.2.2/24 dev m0"));

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    const std::string result = scenario(ns);
    const ssize_t ignored = ::write(pipeFds[1], result.data(), result.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(text.starts_with("error")) << text;
  std::istringstream in(text);
  std::vector<double> up;
  for (double v; in >> v;) up.push_back(v);
  ASSERT_EQ(up.size(), 5u) << text;
  EXPECT_EQ(up[0], 0);  // the first reading
  EXPECT_EQ(up[1], 0) << "the swapped-in interface's 3 MB reported as traffic";
  EXPECT_GE(up[2], 5000);  // the 5 datagrams sent since, and the kernel's own few
  EXPECT_LT(up[2], 100000);
  EXPECT_EQ(up[3], 0) << "the moved-in interface's 6 MB reported as traffic";
  EXPECT_GE(up[4], 5000);
  EXPECT_LT(up[4], 100000);
}

}  // namespace
}  // namespace pendra::platform::kernel
