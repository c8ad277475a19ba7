/*
 * Copies Core Foundation objects into the seam's Value, List and Dict, and makes CFStrings from
 * text. toValue is the centre: it branches on the object's runtime type id, leaves strings to
 * toText and numbers to numberValue, and calls itself for array elements and dictionary values
 * with one level less of depth. toDict runs the same walk once the outermost object is known to be
 * a dictionary. Arguments are borrowed and neither retained nor released here, while converted
 * values hold copies and outlive their source. Only cfString creates an object, which it hands out
 * in an Owned.
 */
#include "platform/darwin/cf.h"

#include <cstring>
#include <vector>

#include "platform/text.h"

namespace pendra::platform::darwin {
namespace {

// CFGetTypeID must not be given null, so that test comes first. The static_casts below check
// nothing themselves and rely on this answer.
bool isType(CFTypeRef v, CFTypeID type) { return v != nullptr && CFGetTypeID(v) == type; }

}  // namespace

Owned<CFStringRef> cfString(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Owned<CFStringRef>();
  // A string_view need not end in a NUL; the copy supplies the terminator that c_str() promises.
  const std::string s(text);
  return Owned<CFStringRef>(CFStringCreateWithCString(kCFAllocatorDefault, s.c_str(), kCFStringEncodingUTF8));
}

CFStringRef asString(CFTypeRef v) { return isType(v, CFStringGetTypeID()) ? static_cast<CFStringRef>(v) : nullptr; }
CFDictionaryRef asDictionary(CFTypeRef v) {
  return isType(v, CFDictionaryGetTypeID()) ? static_cast<CFDictionaryRef>(v) : nullptr;
}
CFArrayRef asArray(CFTypeRef v) { return isType(v, CFArrayGetTypeID()) ? static_cast<CFArrayRef>(v) : nullptr; }
CFNumberRef asNumber(CFTypeRef v) { return isType(v, CFNumberGetTypeID()) ? static_cast<CFNumberRef>(v) : nullptr; }
CFBooleanRef asBoolean(CFTypeRef v) {
  return isType(v, CFBooleanGetTypeID()) ? static_cast<CFBooleanRef>(v) : nullptr;
}

std::optional<std::string> toText(CFTypeRef v) {
  const CFStringRef s = asString(v);
  if (s == nullptr) return std::nullopt;
  const CFIndex length = CFStringGetLength(s);
  const CFIndex room = length < 0 ? -1 : CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8);
  // A string that cannot be converted gives empty text, not an absent one: toValue dereferences
  // the result unchecked, so absence has to mean "no string" and nothing else.
  if (room < 0) return std::string();
  std::vector<char> buffer(static_cast<std::size_t>(room) + 1, '\0');
  if (!CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
    return std::string();
  // A string may hold U+0000; the C string ends there, which is as far as
  // any reader of the text would go.
  return toValidUtf8(std::string_view(buffer.data(), std::strlen(buffer.data())));
}

std::optional<Value> numberValue(CFNumberRef n) {
  if (n == nullptr) return std::nullopt;
  if (CFNumberIsFloatType(n)) {
    double d = 0;
    if (!CFNumberGetValue(n, kCFNumberFloat64Type, &d)) return std::nullopt;
    return Value(d);
  }
  // The registry stores unsigned 64-bit counters in numbers typed as signed
  // 64-bit; their bits are what was stored, so a negative reading of a
  // 64-bit number is kept as its signed value and left to the reader.
  std::int64_t i = 0;
  CFNumberGetValue(n, kCFNumberSInt64Type, &i);
  return Value(i);
}

std::optional<Value> toValue(CFTypeRef v, int depth) {
  if (v == nullptr) return std::nullopt;
  const CFTypeID type = CFGetTypeID(v);
  if (type == CFStringGetTypeID()) return Value(*toText(v));
  if (type == CFNumberGetTypeID()) return numberValue(static_cast<CFNumberRef>(v));
  if (type == CFBooleanGetTypeID()) return Value(CFBooleanGetValue(static_cast<CFBooleanRef>(v)) != 0);
  if (type == CFDataGetTypeID()) {
    const auto d = static_cast<CFDataRef>(v);
    const CFIndex length = CFDataGetLength(d);
    const UInt8* bytes = CFDataGetBytePtr(d);
    if (length <= 0 || bytes == nullptr) return Value(Bytes{});
    return Value(Bytes(bytes, bytes + length));
  }
  // Scalars are handled above, so they survive at depth 0 and only containers are cut. With depth
  // 1, an array keeps its numbers and loses its inner arrays.
  if (depth <= 0) return std::nullopt;
  if (type == CFArrayGetTypeID()) {
    const auto a = static_cast<CFArrayRef>(v);
    List out;
    const CFIndex count = CFArrayGetCount(a);
    for (CFIndex i = 0; i < count; ++i) {
      // An element without a value is skipped, so the list can be shorter than the array and
      // positions after the gap shift down.
      if (auto element = toValue(CFArrayGetValueAtIndex(a, i), depth - 1)) out.push_back(std::move(*element));
    }
    return Value(std::move(out));
  }
  if (type == CFDictionaryGetTypeID()) {
    const auto d = static_cast<CFDictionaryRef>(v);
    const CFIndex count = CFDictionaryGetCount(d);
    Dict out;
    if (count <= 0) return Value(std::move(out));
    // Filled in parallel: keys[i] belongs to values[i]. Both hold borrowed pointers, valid while
    // the dictionary lives.
    std::vector<const void*> keys(static_cast<std::size_t>(count)), values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto key = toText(keys[i]);
      if (!key) continue;
      if (auto value = toValue(values[i], depth - 1)) out.set(*key, std::move(*value));
    }
    return Value(std::move(out));
  }
  return std::nullopt;
}

std::optional<Dict> toDict(CFTypeRef v) {
  if (asDictionary(v) == nullptr) return std::nullopt;
  auto value = toValue(v);
  if (!value || !value->isDict()) return std::nullopt;
  return std::move(*std::get_if<Dict>(&value->data));
}

}  // namespace pendra::platform::darwin
