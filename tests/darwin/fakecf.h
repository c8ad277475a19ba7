#pragma once
// A fake of the Core Foundation calls the macOS backend makes, for running
// the backend's logic on any system: objects are built by the test, read
// through the same C functions the framework exports, and counted, so a
// test sees what was left unreleased.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/darwin/frameworks.h"

namespace pendra::fakecf {

CFTypeRef string(std::string utf8);
// A string whose conversion to UTF-8 fails (one holding a lone surrogate).
CFTypeRef unconvertibleString();
CFTypeRef integer(std::int64_t v, CFNumberType type = kCFNumberSInt64Type);
CFTypeRef real(double v);
CFTypeRef boolean(bool v);
CFTypeRef data(std::vector<std::uint8_t> bytes);
// An object of a kind the seam has no value for (a date, say).
CFTypeRef other();
// Containers take over the references they are given.
CFTypeRef array(std::vector<CFTypeRef> elements);
CFTypeRef dictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>> entries);

// Objects created and not yet released.
int live();

}  // namespace pendra::fakecf
