#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "collector/samplers.h"
#include "platform/sim/machine.h"
#include "tests/support/simulated.h"

namespace pendra::collector {
namespace {

struct NetCase {
  const char* name;
  const char* interfaces;  // the "interfaces" section, or null for none
  std::uint64_t received, sent;
  const char* iface;
};
void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

class NetSample : public ::testing::TestWithParam<NetCase> {};

TEST_P(NetSample, SumsCountedInterfaces) {
  const NetCase& c = GetParam();
  const std::string text = c.interfaces ? std::string(R"j({"interfaces": )j") + c.interfaces + "}" : "{}";
  auto machine = testing::simulated(text);
  const NetCounters n = netSample(machine.p);
  EXPECT_EQ(n.received, c.received);
  EXPECT_EQ(n.sent, c.sent);
  EXPECT_EQ(n.iface, c.iface);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetSample,
    ::testing::Values(
        NetCase{"SkipsLoopbackTunnelsAndPeerLinks",
             R"j([{"name": "lo0", "link": {"rxBytes": 9000, "txBytes": 9000}},
                  {"name": "utun3", "link": {"rxBytes": 400, "txBytes": 40}},
                  {"name": "awdl0", "link": {"rxBytes": 300, "txBytes": 30}},
                  {"name": "en0", "link": {"rxBytes": 5000, "txBytes": 700}},
                  {"name": "en1", "link": {"rxBytes": 0, "txBytes": 0}}])j",
             5000, 700, "en0"},
        NetCase{"NameIsFirstWithTrafficNotFirstCounted",
             R"j([{"name": "en1", "link": {"rxBytes": 0, "txBytes": 50}},
                  {"name": "en0", "link": {"rxBytes": 5000, "txBytes": 700}}])j",
             5000, 750, "en0"},
        NetCase{"OnlyLoopbackAndTunnels",
             R"j([{"name": "lo0", "link": {"rxBytes": 9000}}, {"name": "utun0", "link": {"rxBytes": 10}}])j", 0, 0,
             ""},
        NetCase{"EntriesWithoutStatisticsAreSkipped",
             R"j([{"name": "en5"}, {"name": "en0", "link": {"rxBytes": 10, "txBytes": 20}}, {"name": "en0"}])j", 10, 20,
             "en0"},
        NetCase{"SkipRulesAreExactAndCaseSensitive",
             R"j([{"name": "lo01", "link": {"rxBytes": 1}}, {"name": "UTUN1", "link": {"rxBytes": 2}},
                  {"name": "xawdl", "link": {"rxBytes": 4}}])j",
             7, 0, "lo01"},
        NetCase{"CountersAddUpBeyond32Bits",
             R"j([{"name": "en0", "link": {"rxBytes": 4294967295, "txBytes": 4294967295}},
                  {"name": "en1", "link": {"rxBytes": 4294967295, "txBytes": 1}}])j",
             8589934590u, 4294967296u, "en0"},
        NetCase{"EmptyList", "[]", 0, 0, ""},
        NetCase{"NoList", nullptr, 0, 0, ""}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace pendra::collector
