// The kernel's text formats: what each parser takes from them, and that no
// bytes make one fail.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/linux/hid.h"
#include "platform/linux/hoststats.h"
#include "platform/linux/hwmon.h"
#include "platform/linux/interfaces.h"
#include "platform/linux/native.h"
#include "platform/linux/netstore.h"
#include "platform/linux/powersources.h"
#include "platform/linux/procinfo.h"
#include "platform/linux/registry.h"
#include "platform/linux/reportlib.h"
#include "platform/linux/smc.h"
#include "platform/linux/sysctl.h"
#include "platform/linux/volumes.h"
#include "platform/linux/wifi.h"
#include "tests/support/tempfolder.h"

namespace pendra::platform::kernel {
namespace {

TEST(ProcStat, TicksPerProcessorWithIrqInSystemAndIowaitInIdle) {
  // The first line carries no processor number, so its nines must reach no entry. The second cpu3
  // line and cpu8192 are there to be dropped.
  const auto ticks = parseProcStat(
      "cpu  9 9 9 9 9 9 9 0 0 0\n"
      "cpu0 100 7 40 1000 10 1 2 5 0 0\n"
      "cpu3 4294967300 0 30 1100\n"
      "cpu3 1 1 1 1\n"
      "cpu8192 1 1 1 1\n"
      "intr 1 2 3\n");
  ASSERT_TRUE(ticks);
  ASSERT_EQ(ticks->size(), 2u);  // the first line of each number, none beyond the largest machine
  EXPECT_EQ((*ticks)[0].number, 0u);
  // The array runs user, system, idle, nice, while the kernel writes nice second: 40 + 1 + 2 gives
  // 43, 1000 + 10 gives 1010, and the 7 moves to the end.
  EXPECT_EQ((*ticks)[0].ticks, (std::array<std::uint64_t, 4>{100, 43, 1010, 7}));  // irq in system, iowait in idle; steal left out
  EXPECT_EQ((*ticks)[1].number, 3u);  // processors 1 and 2 are offline
  // 4294967300 is 2^32 + 4, so a counter cut to 32 bits would show up here as 4.
  EXPECT_EQ((*ticks)[1].ticks, (std::array<std::uint64_t, 4>{4294967300, 30, 1100, 0}));  // full width; an older kernel without iowait
}

TEST(ProcStat, NoProcessorLinesIsNoAnswer) {
  EXPECT_FALSE(parseProcStat(""));
  // Three lines that must not count: the total without a number, a suffix that is not a number,
  // and a processor with only two of the four columns needed. With none left the result is empty,
  // not a list of length zero.
  EXPECT_FALSE(parseProcStat("cpu  1 2 3 4\ncpux 1 2 3 4\ncpu0 1 2\n"));
}

TEST(Meminfo, FiguresInKilobytes) {
  // Active and Active(file) must be told apart by the whole key. The last two lines, one without a
  // colon and one without a figure, must be passed over, and the bare "Active:" must not wipe out
  // the 40 read earlier.
  const MemInfo m = parseMeminfo("MemTotal: 100 kB\nActive: 40 kB\nActive(file): 5 kB\nInactive(file): 6 kB\n"
                                 "Mlocked: 2 kB\nZswap: 3 kB\nSwapTotal: 10 kB\nSwapFree: 4 kB\nBogus\nActive:\n");
  EXPECT_EQ(m.memTotal, 100u);
  EXPECT_EQ(m.active, 40u);
  EXPECT_EQ(m.activeFile, 5u);
  EXPECT_EQ(m.inactiveFile, 6u);
  // A key the text lacks stays empty, so a caller can tell "not reported" from zero.
  EXPECT_FALSE(m.unevictable);
  EXPECT_EQ(m.mlocked, 2u);
  EXPECT_EQ(m.zswap, 3u);
  EXPECT_EQ(m.swapTotal, 10u);
  EXPECT_EQ(m.swapFree, 4u);
}

// One line of a block device's stat file and what it should give; the sector figures are compared
// only when read is true.
struct DiskCase {
  const char* name;
  const char* text;
  bool read;
  std::uint64_t sectorsRead, sectorsWritten;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }
class BlockStat : public ::testing::TestWithParam<DiskCase> {};

TEST_P(BlockStat, SectorsReadAndWritten) {
  const auto disk = parseBlockStat(GetParam().text);
  ASSERT_EQ(disk.has_value(), GetParam().read);
  // A case that expects no answer ends here, since there is no value to look into.
  if (!disk) return;
  EXPECT_EQ(disk->sectorsRead, GetParam().sectorsRead);
  EXPECT_EQ(disk->sectorsWritten, GetParam().sectorsWritten);
}

// Sectors read are the third column and sectors written the seventh. Eleven columns are enough,
// and the longer line's extra ones change nothing; five columns, or a letter in a needed one, give
// no answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockStat,
    ::testing::Values(
        DiskCase{"Current", "       1        2      300        4        5        6      700        8        0        9       10        0        0        0        0        0        0\n", true, 300, 700},
        DiskCase{"WithoutDiscardColumns", "1 0 8 0 1 0 16 0 0 0 0\n", true, 8, 16},
        DiskCase{"TooShort", "1 0 8 0 1\n", false, 0, 0},
        DiskCase{"NotNumbers", "1 0 x 0 1 0 16 0 0 0 0\n", false, 0, 0},
        DiskCase{"Empty", "", false, 0, 0}),
    [](const auto& c) { return std::string(c.param.name); });

struct RouteCase {
  const char* name;
  const char* lines;
  const char* iface;  // empty: no default route
  const char* gateway;  // empty: none
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
class DefaultRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(DefaultRoutes, LowestMetricUpRouteWins) {
  // The header goes before every case, so the parser also has to get past a line that is no route.
  const std::string text = std::string("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n") +
                           GetParam().lines;
  const auto route = parseDefaultRoute(text);
  if (std::string(GetParam().iface).empty()) {
    EXPECT_FALSE(route);
    return;
  }
  ASSERT_TRUE(route);
  EXPECT_EQ(route->iface, GetParam().iface);
  // A route without a gateway compares as an empty string, which lets one field of the case cover
  // both outcomes.
  EXPECT_EQ(route->gateway.value_or(""), GetParam().gateway);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultRoutes,
    ::testing::Values(
        RouteCase{"ViaGateway", "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "eth0", "192.0.2.1"},
        RouteCase{"LowerMetricWins",
                  "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                  "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
                  "eth0", "10.0.0.1"},
        RouteCase{"PointToPointHasNoRouter", "wg0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "wg0", ""},
        RouteCase{"DownRouteIgnored", "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", "", ""},
        RouteCase{"OnlySubnetRoutes", "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", "", ""},
        RouteCase{"MalformedLine", "eth0\t00000000\tzz\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", "", ""}),
    [](const auto& c) { return std::string(c.param.name); });

struct OsCase {
  const char* name;
  const char* text;
  const char* expected;
};
void PrintTo(const OsCase& c, std::ostream* os) { *os << c.name; }
class OsRelease : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsRelease, NameOfTheDistribution) { EXPECT_EQ(parseOsRelease(GetParam().text), GetParam().expected); }

// PRETTY_NAME wins even when NAME comes first; without it NAME is joined to VERSION_ID by a space,
// or stands alone. Either kind of quote is removed and backslash escapes are resolved. With no
// name at all the answer is an empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, OsRelease,
    ::testing::Values(OsCase{"PrettyName", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                             "Debian GNU/Linux 12 (bookworm)"},
                      OsCase{"NameAndVersion", "NAME='Example Linux'\nVERSION_ID=9.4\n", "Example Linux 9.4"},
                      OsCase{"NameOnly", "NAME=Example\n", "Example"},
                      OsCase{"EscapedQuote", "PRETTY_NAME=\"A \\\"B\\\" C\"\n", "A \"B\" C"},
                      OsCase{"Nothing", "ID=example\n# comment\n", ""}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(CpuInfo, BrandFromModelNameElseProcessor) {
  EXPECT_EQ(parseCpuBrand("processor\t: 0\nmodel name\t: Example CPU @ 3.0GHz \n"), "Example CPU @ 3.0GHz");
  EXPECT_EQ(parseCpuBrand("Processor\t: ARMv7 Processor rev 4 (v7l)\nHardware\t: X\n"), "ARMv7 Processor rev 4 (v7l)");
  // Lower-case "processor" holds an index, so it must not be taken for the brand as the
  // capitalised key is.
  EXPECT_EQ(parseCpuBrand("processor\t: 0\nBogoMIPS\t: 48.00\n"), "");
}

TEST(CpuList, CountsRanges) {
  // 0-3 gives four, 8 one and 10-11 two, seven in all.
  EXPECT_EQ(parseCpuListCount("0-3,8,10-11\n"), 7u);
  EXPECT_EQ(parseCpuListCount("5"), 1u);
  EXPECT_EQ(parseCpuListCount(""), 0u);
  // An empty list is a valid count of zero, but a reversed range, letters or a number too large
  // give no answer rather than a partial count.
  EXPECT_FALSE(parseCpuListCount("3-1"));
  EXPECT_FALSE(parseCpuListCount("a-b"));
  EXPECT_FALSE(parseCpuListCount("0-99999999999"));
}

TEST(SmallFiles, LoadUptimeZramWireless) {
  EXPECT_EQ(parseLoadavg("1.25 0.80 0.50 2/1234 5678\n"), (std::array<double, 3>{1.25, 0.80, 0.50}));
  EXPECT_FALSE(parseLoadavg("1.25 x"));
  EXPECT_EQ(parseUptime("86400.57 600000.12\n"), 86400.57);
  // Below zero or without end is no reading: the JSON line could not hold it.
  for (const char* bad : {"-1.5", "nan", "inf", "-inf", "1e999"}) {
    // Each bad figure is tried in the first and in the last place, so checking only one of the
    // three averages would not pass. 1e999 is well formed but overflows a double.
    EXPECT_FALSE(parseLoadavg(std::string(bad) + " 0.80 0.50 2/1234 5678\n")) << bad;
    EXPECT_FALSE(parseLoadavg(std::string("0.5 0.80 ") + bad + " 2/1234 5678\n")) << bad;
    EXPECT_FALSE(parseUptime(std::string(bad) + " 0\n")) << bad;
  }
  // The figure wanted is the third column, memory actually used, not the original or compressed
  // size before it.
  EXPECT_EQ(parseZramUsed("8192000 2048000 2621440 0 2621440 10 0 0 0\n"), 2621440u);
  const char* wireless =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      "wlan0: 0000   58.  -52.  -256        0      0      0      0      0        0\n"
      "wlan1: 0000   0   0   0        0      0      0      0      0        0\n";
  // The driver's figures end in a dot, as in "-52.", and must still read as whole numbers.
  const auto w0 = parseProcNetWireless(wireless, "wlan0");
  ASSERT_TRUE(w0);
  EXPECT_EQ(w0->signal, -52);
  EXPECT_FALSE(w0->noise);  // -256: the driver reports none
  const auto w1 = parseProcNetWireless(wireless, "wlan1");
  ASSERT_TRUE(w1);
  EXPECT_FALSE(w1->signal);  // not associated
  // An interface that is not listed gives no entry at all, unlike wlan1, whose entry exists
  // without a signal.
  EXPECT_FALSE(parseProcNetWireless(wireless, "wlan2"));
}

// Temperatures are in thousandths of a degree Celsius, as the trip points are.
struct ThermalCase {
  const char* name;
  std::int64_t milli;
  int state;
};
void PrintTo(const ThermalCase& c, std::ostream* os) { *os << c.name; }
class ThermalZones : public ::testing::TestWithParam<ThermalCase> {};

TEST_P(ThermalZones, StateFromTheTripPointsReached) {
  const std::vector<TripPoint> trips = {{"active", 60000}, {"passive", 95000}, {"hot", 100000}, {"critical", 105000}};
  EXPECT_EQ(thermalStateOf(GetParam().milli, trips), GetParam().state);
}

// Reaching a trip point exactly counts: 60000 already gives 1 and 100000 gives 3. At 97000 the
// active and passive points are both passed and the higher state, 2, wins. Hot and critical share
// state 3.
INSTANTIATE_TEST_SUITE_P(Cases, ThermalZones,
                         ::testing::Values(ThermalCase{"Cool", 45000, 0}, ThermalCase{"FansOn", 60000, 1},
                                           ThermalCase{"Throttling", 97000, 2}, ThermalCase{"Hot", 100000, 3},
                                           ThermalCase{"Critical", 110000, 3}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(ThermalZones, UnsetTripPointsNeverMatch) {
  // 50000 lies above both figures, so a plain comparison would report the critical state; points
  // at zero or below have to be skipped.
  EXPECT_EQ(thermalStateOf(50000, {{"critical", 0}, {"passive", -273000}}), 0);
}

TEST(HwmonNames, ProcessorStorageAndBatterySensorsSaySo) {
  EXPECT_EQ(hwmonProduct("coretemp", "Package id 0"), "CPU coretemp Package id 0");
  EXPECT_EQ(hwmonProduct("k10temp", "Tctl"), "CPU k10temp Tctl");
  EXPECT_EQ(hwmonProduct("nvme", "Composite"), "NAND nvme Composite");
  // An empty label must leave no trailing space after the chip's name.
  EXPECT_EQ(hwmonProduct("BAT0", ""), "Battery BAT0");
  EXPECT_EQ(hwmonProduct("acpitz", ""), "acpitz");
}

// Kernel files are outside input: any bytes give an answer or none, never a crash.
TEST(Parsers, SurviveAnyBytes) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(12);
  // Digits, separators and quotes from the real formats get further into the parsers than random
  // bytes, which mostly fail at the first field.
  const std::string alphabet = "0123456789 \t\n:-,.|abcxyzABCDEF=\"'\\\xff\xc3";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 200, ' ');
    // Odd rounds use any byte, NUL included; even rounds draw from the alphabet.
    for (char& c : text) c = round % 2 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
    (void)parseProcStat(text);
    (void)parseMeminfo(text);
    (void)parseLoadavg(text);
    (void)parseUptime(text);
    (void)parseOsRelease(text);
    (void)parseCpuBrand(text);
    (void)parseCpuListCount(text);
    (void)parseZramUsed(text);
    (void)parseBlockStat(text);
    (void)parseDefaultRoute(text);
    (void)parseProcNetWireless(text, "wlan0");
  }
}

// One reading serves each named value once; a second ask reads afresh, so no
// figure is ever older than the sample that asks for it.
TEST(MemInfoFile, EachReadingServesEachTakerOnce) {
  const pendra::testing::TempFolder folder;
  const std::string path = folder.file("meminfo");
  // Opening with "w" replaces the old content, and closing flushes it, so the next read of the
  // file sees only the new total.
  auto write = [&](int total) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "MemTotal: %d kB\n", total);
    std::fclose(f);
  };
  write(100);
  MemInfoFile m(path);
  EXPECT_EQ(m.fresh()->memTotal, 100u);
  write(200);
  // The file already says 200, but the reading made by fresh() has not yet served this name, so it
  // still answers 100. The second ask finds it used and reads again.
  EXPECT_EQ(m.take(MemInfoFile::kMemSize)->memTotal, 100u);
  EXPECT_EQ(m.take(MemInfoFile::kMemSize)->memTotal, 200u);
  // The reading of 200 was made for the other name and is still unused for this one; only the next
  // ask, after the file changes, brings 300.
  EXPECT_EQ(m.take(MemInfoFile::kSwapUsage)->memTotal, 200u);
  write(300);
  EXPECT_EQ(m.take(MemInfoFile::kSwapUsage)->memTotal, 300u);
}

}  // namespace
}  // namespace pendra::platform::kernel
