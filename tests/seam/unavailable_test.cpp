// The seam alone, linked without any backend: what every source answers
// when a backend cannot serve it, and the SMC code packing every side shares.

#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace pendra::platform {
namespace {

// Numbers and optionals show absence by being empty, calls with a status by a non-zero one. The
// clock is the exception: the one handed in is used as it is, still at 5.0.
TEST(Unavailable, EverySourceAnswersNotAvailable) {
  auto clock = std::make_shared<ManualClock>(5.0);
  Platform p = unavailablePlatform(clock);
  EXPECT_EQ(p.clock->now(), 5.0);
  EXPECT_FALSE(p.processInfo->systemUptime());
  EXPECT_EQ(p.processInfo->thermalState(), 0);
  EXPECT_FALSE(p.registry->matchingServices("IOAccelerator"));
  EXPECT_FALSE(p.smc->openService("AppleSMC"));
  SMCBlock in{}, out{};
  EXPECT_NE(p.smc->callStructMethod(1, kSmcSelector, in, out), 0);
  EXPECT_FALSE(p.hid->createClient());
  for (const char* name : kHidFunctions) EXPECT_FALSE(p.hid->hasFunction(name)) << name;
  EXPECT_FALSE(p.powerSources->sources());
  EXPECT_FALSE(p.powerSources->description(0));
  EXPECT_FALSE(p.powerEvents->registerForSystemPower([](std::uint32_t, std::uintptr_t) {}));
  // There is room for four ids, so a result of zero or less means failure and not a lack of space.
  std::vector<std::int32_t> ids(4);
  EXPECT_LE(p.processes->listIds(ids), 0);
  UsageRecord record{};
  EXPECT_NE(p.processes->usage(1, record), 0);
  const auto report = p.reportLibraries->open(kReportLibraryPath);
  // A library that cannot be opened must come with a reason, not just a null handle.
  EXPECT_FALSE(report.library);
  EXPECT_FALSE(report.error.empty());
}

TEST(SmcCode, PacksFirstCharacterHighAndPadsWithSpaces) {
  // The bytes of F, 0, A and c are 46, 30, 41 and 63 in hex. Padding makes "ui8" equal "ui8 ", and
  // the space stays when a code is turned back into text.
  EXPECT_EQ(smcCode("F0Ac"), 0x46304163u);
  EXPECT_EQ(smcCode("ui8"), smcCode("ui8 "));
  EXPECT_EQ(smcCode(""), 0x20202020u);
  EXPECT_EQ(smcCodeText(smcCode("flt")), "flt ");
}

}  // namespace
}  // namespace pendra::platform
