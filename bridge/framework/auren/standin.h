#pragma once
// How tests and developers drive the stand-in framework. Each variable is
// read when the framework needs it, so a test may change it between calls.

namespace auren::standin {

// Path of a JSON object: the host application's information dictionary
// (AUFeedURL, AUPublicEDKey, ...). Unset: the dictionary is empty.
inline constexpr const char* hostInfoVariable = "AUREN_HOST_INFO";
// "fail": startUpdating reports an error. Anything else: it succeeds.
inline constexpr const char* startVariable = "AUREN_STANDIN_START";
// What a check finds: "update" (installable), "information" (nothing to
// install), "error" (the feed cannot be read); anything else: nothing.
inline constexpr const char* findsVariable = "AUREN_STANDIN_FINDS";
// Comma-separated operations that throw auren::Exception:
// makeUpdater, startUpdating, beginCheck, setScheduledChecks.
inline constexpr const char* throwVariable = "AUREN_STANDIN_THROW";
// When set, the text of every error and exception the stand-in makes, in
// place of its own: a framework's texts may hold anything.
inline constexpr const char* reasonVariable = "AUREN_STANDIN_REASON";
// A file to which every operation and every notification that reaches the
// standard driver is appended, one JSON object per line.
inline constexpr const char* recordVariable = "AUREN_STANDIN_RECORD";

}  // namespace auren::standin
