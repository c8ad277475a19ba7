/*
 * Answers for a platform without an energy-report library: opening one fails with a null library
 * and an error text, and a library object that overrides nothing reports no functions, channels or
 * samples.
 */
#include "platform/reportlib.h"

namespace pendra::platform {

// What a source answers where the system has none ("not available").
ReportLibrary::~ReportLibrary() = default;

bool ReportLibrary::hasFunction(std::string_view) { return false; }

ReportRef ReportLibrary::copyChannelsInGroup(std::string_view) { return 0; }

ReportRef ReportLibrary::createSubscription(ReportRef, ReportRef& subscribed) {
  // Cleared along with the zero return value, so the caller is not left with an old reference in
  // its variable.
  subscribed = 0;
  return 0;
}

ReportRef ReportLibrary::createSamples(ReportRef, ReportRef) { return 0; }

ReportRef ReportLibrary::createSamplesDelta(ReportRef, ReportRef) { return 0; }

void ReportLibrary::iterate(ReportRef, const std::function<int(ReportRef channel)>&) {}

const char* ReportLibrary::channelName(ReportRef) { return nullptr; }

const char* ReportLibrary::unitLabel(ReportRef) { return nullptr; }

std::int64_t ReportLibrary::integerValue(ReportRef) { return 0; }

void ReportLibrary::release(ReportRef) {}

ReportLibraries::~ReportLibraries() = default;

OpenedReportLibrary ReportLibraries::open(std::string_view path) {
  return {nullptr, std::string(path) + ": cannot open shared object file: No such file or directory"};
}

}  // namespace pendra::platform
