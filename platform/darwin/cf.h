#pragma once
// Core Foundation values as the seam's values: every object's type checked
// before it is read, every object we own released on every path.

#include <optional>
#include <string>
#include <string_view>

#include "platform/darwin/frameworks.h"
#include "platform/value.h"

namespace pendra::platform::darwin {

// Owns one reference: released when it goes out of scope.
template <typename Ref>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Ref ref) : ref_(ref) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : ref_(other.ref_) { other.ref_ = nullptr; }
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = other.ref_;
      other.ref_ = nullptr;
    }
    return *this;
  }
  ~Owned() { reset(); }

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // For a call that hands back a new reference through an out pointer.
  Ref* out() {
    reset();
    return &ref_;
  }
  void reset() {
    if (ref_ != nullptr) CFRelease(ref_);
    ref_ = nullptr;
  }

 private:
  Ref ref_ = nullptr;
};

// A new string holding the UTF-8 text; null when the text is not UTF-8
// the system accepts (or holds a NUL, which a C string cannot carry).
Owned<CFStringRef> cfString(std::string_view text);

// Typed views of an untyped object: null when it is of another type.
CFStringRef asString(CFTypeRef v);
CFDictionaryRef asDictionary(CFTypeRef v);
CFArrayRef asArray(CFTypeRef v);
CFNumberRef asNumber(CFTypeRef v);
CFBooleanRef asBoolean(CFTypeRef v);

// A string's text as valid UTF-8; absent when it is no string.
std::optional<std::string> toText(CFTypeRef v);

// A number as the seam keeps it: floating point as a double, integers of up
// to 64 bits signed, and a 64-bit value that only fits unsigned as unsigned.
std::optional<Value> numberValue(CFNumberRef n);

// Any property-list object as a seam value, nested containers included;
// absent for null and for an object of a kind the seam has no value for
// (a dictionary entry whose key is not text is left out, as is an element
// of such a kind). Containers nested deeper than `depth` are cut off.
std::optional<Value> toValue(CFTypeRef v, int depth = 32);

// A dictionary whose keys are text; absent when `v` is no dictionary.
std::optional<Dict> toDict(CFTypeRef v);

}  // namespace pendra::platform::darwin
