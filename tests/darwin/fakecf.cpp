/*
 * Defines the framework's C functions over one heap struct, whose type tag says which of its
 * fields count. The builders create objects holding one reference, and the C getters cast the
 * opaque pointers back to read them. A global counter rises when an object is made and falls when
 * CFRelease destroys it, which is what live() reports.
 */
#include "tests/darwin/fakecf.h"

#include <cstring>
#include <variant>

namespace {

// The type-ID functions return these same values, so comparing them with CFGetTypeID works as it
// does with the framework.
enum Type : CFTypeID { kString = 1, kNumber, kBoolean, kData, kArray, kDictionary, kOther };

// Holds the value in both forms, so either width can be read; isFloat decides whether a 64-bit
// integer read counts as exact.
struct Number {
  CFNumberType type;
  bool isFloat;
  std::int64_t i;
  double d;
};

struct Object {
  CFTypeID type;
  // The creator's reference. Nothing here raises it, so the first CFRelease destroys the object.
  int refs = 1;
  std::string text;  // kString; absent text: the conversion fails
  bool convertible = true;
  Number number{};
  bool truth = false;
  std::vector<std::uint8_t> bytes;
  std::vector<CFTypeRef> elements;                      // kArray
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // kDictionary
};

// A plain int, so objects must not be created or released on several threads at once.
int gLive = 0;

Object* make(CFTypeID type) {
  ++gLive;
  auto* o = new Object;
  o->type = type;
  return o;
}
const Object* of(CFTypeRef r) { return static_cast<const Object*>(r); }

}  // namespace

namespace pendra::fakecf {

CFTypeRef string(std::string utf8) {
  Object* o = make(kString);
  o->text = std::move(utf8);
  return o;
}
CFTypeRef unconvertibleString() {
  Object* o = make(kString);
  o->text.assign(1, '?');
  o->convertible = false;
  return o;
}
CFTypeRef integer(std::int64_t v, CFNumberType type) {
  Object* o = make(kNumber);
  o->number = {type, false, v, static_cast<double>(v)};
  return o;
}
CFTypeRef real(double v) {
  Object* o = make(kNumber);
  o->number = {kCFNumberFloat64Type, true, static_cast<std::int64_t>(v), v};
  return o;
}
CFTypeRef boolean(bool v) {
  Object* o = make(kBoolean);
  o->truth = v;
  return o;
}
CFTypeRef data(std::vector<std::uint8_t> bytes) {
  Object* o = make(kData);
  o->bytes = std::move(bytes);
  return o;
}
CFTypeRef other() { return make(kOther); }
CFTypeRef array(std::vector<CFTypeRef> elements) {
  Object* o = make(kArray);
  o->elements = std::move(elements);
  return o;
}
CFTypeRef dictionary(std::vector<std::pair<CFTypeRef, CFTypeRef>> entries) {
  Object* o = make(kDictionary);
  o->entries = std::move(entries);
  return o;
}
int live() { return gLive; }

}  // namespace pendra::fakecf

extern "C" {

const CFAllocatorRef kCFAllocatorDefault = nullptr;

CFTypeID CFGetTypeID(CFTypeRef cf) { return of(cf)->type; }
void CFRelease(CFTypeRef cf) {
  auto* o = const_cast<Object*>(of(cf));
  if (--o->refs > 0) return;
  // A container gives up its children's references before it goes, and nested containers recurse.
  // An object may therefore be placed in one container only, and only once; a second release would
  // reach freed memory.
  for (CFTypeRef e : o->elements) CFRelease(e);
  for (auto& [k, v] : o->entries) {
    CFRelease(k);
    CFRelease(v);
  }
  --gLive;
  delete o;
}
CFTypeID CFStringGetTypeID(void) { return kString; }
CFTypeID CFNumberGetTypeID(void) { return kNumber; }
CFTypeID CFBooleanGetTypeID(void) { return kBoolean; }
CFTypeID CFDataGetTypeID(void) { return kData; }
CFTypeID CFArrayGetTypeID(void) { return kArray; }
CFTypeID CFDictionaryGetTypeID(void) { return kDictionary; }

CFNumberType CFNumberGetType(CFNumberRef number) { return of(number)->number.type; }
Boolean CFNumberIsFloatType(CFNumberRef number) { return of(number)->number.isFloat; }
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  const Number& n = of(number)->number;
  if (theType == kCFNumberFloat64Type) {
    std::memcpy(valuePtr, &n.d, sizeof n.d);
    return 1;
  }
  if (theType == kCFNumberSInt64Type) {
    const std::int64_t i = n.isFloat ? static_cast<std::int64_t>(n.d) : n.i;
    std::memcpy(valuePtr, &i, sizeof i);
    return !n.isFloat;  // lossy: the framework answers false
  }
  // Any other requested type is refused and valuePtr is left untouched.
  return 0;
}
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  std::int64_t v = 0;
  // Reads eight bytes whatever theType says, so the caller must point at a 64-bit integer.
  std::memcpy(&v, valuePtr, sizeof v);
  return static_cast<CFNumberRef>(pendra::fakecf::integer(v, theType));
}
Boolean CFBooleanGetValue(CFBooleanRef boolean) { return of(boolean)->truth; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding) {
  return static_cast<CFStringRef>(pendra::fakecf::string(cStr));
}
// Counts UTF-8 bytes, where the framework counts UTF-16 units. The byte count is never the smaller
// one, so buffers sized from it are large enough once the terminator is added.
CFIndex CFStringGetLength(CFStringRef s) { return static_cast<CFIndex>(of(s)->text.size()); }
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding) { return length * 3; }
Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize, CFStringEncoding) {
  const Object* o = of(s);
  // The terminator needs room too: a text of 5 bytes needs a buffer of at least 6. On refusal the
  // buffer is not written.
  if (!o->convertible || static_cast<CFIndex>(o->text.size()) >= bufferSize) return 0;
  std::memcpy(buffer, o->text.c_str(), o->text.size() + 1);
  return 1;
}

CFIndex CFDataGetLength(CFDataRef d) { return static_cast<CFIndex>(of(d)->bytes.size()); }
const UInt8* CFDataGetBytePtr(CFDataRef d) { return of(d)->bytes.data(); }

CFIndex CFArrayGetCount(CFArrayRef a) { return static_cast<CFIndex>(of(a)->elements.size()); }
// The index must be below CFArrayGetCount. The element is borrowed: the array still owns it.
const void* CFArrayGetValueAtIndex(CFArrayRef a, CFIndex idx) {
  return of(a)->elements[static_cast<std::size_t>(idx)];
}

CFIndex CFDictionaryGetCount(CFDictionaryRef d) { return static_cast<CFIndex>(of(d)->entries.size()); }
// Both arrays must have room for CFDictionaryGetCount pointers. Pairs come in the order the test
// gave them, duplicates included, and stay owned by the dictionary.
void CFDictionaryGetKeysAndValues(CFDictionaryRef d, const void** keys, const void** values) {
  const auto& entries = of(d)->entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys[i] = entries[i].first;
    values[i] = entries[i].second;
  }
}

}  // extern "C"
