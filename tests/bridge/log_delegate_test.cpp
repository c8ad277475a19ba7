/*
 * Calls the delegate's callbacks directly and compares the complete list of lines it logged, so a
 * changed word or an extra line fails the test. A null error selects the "no error" wording;
 * otherwise the error's description ends the line.
 */
#include "bridge/log_delegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pendra::bridge {
namespace {

// The delegate's callback captures this object's address, so a copy would go on logging into the
// original. The lines are declared first, so they exist before the delegate and outlive it.
struct Logged {
  std::vector<std::string> lines;
  AurenBridgeLogDelegate delegate{[this](std::string_view line) { lines.emplace_back(line); }};
  auren::Updater updater{nullptr, nullptr, nullptr, nullptr};
};

TEST(LogDelegate, CycleWithoutErrorLogsTheNoErrorLine) {
  Logged l;
  l.delegate.onUpdateCycleFinished(l.updater, auren::UserInitiatedCheck, nullptr);
  EXPECT_EQ(l.lines, std::vector<std::string>{
                         "[auren-bridge] update cycle finished with no error (no update found or update path taken)"});
}

TEST(LogDelegate, CycleWithErrorLogsItsDescription) {
  Logged l;
  l.delegate.onUpdateCycleFinished(l.updater, auren::BackgroundCheck,
                                   std::make_shared<const auren::Error>(auren::Error{"The feed is gone."}));
  EXPECT_EQ(l.lines, std::vector<std::string>{"[auren-bridge] update cycle finished with error: The feed is gone."});
}

TEST(LogDelegate, AbortLogsItsDescription) {
  Logged l;
  l.delegate.onUpdateAborted(l.updater, std::make_shared<const auren::Error>(auren::Error{"Signature mismatch."}));
  EXPECT_EQ(l.lines, std::vector<std::string>{"[auren-bridge] update check aborted: Signature mismatch."});
}

}  // namespace
}  // namespace pendra::bridge
