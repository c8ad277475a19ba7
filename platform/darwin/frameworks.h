/*
 * Two macros pick what a file gets from this header. An Apple build includes the SDK's headers,
 * unless PENDRA_DARWIN_OWN_DECLARATIONS is set, in which case it gets the whole hand-written set;
 * any other build gets only the Core Foundation part of that set. The main-port constant and the
 * autorelease-pool calls stand outside that choice and reach both kinds of Apple build. The
 * hand-written set has C linkage, so the linker matches names alone: a wrong parameter or return
 * type here would still link and go wrong only at the call.
 */
#pragma once
// The framework functions the macOS backend calls, declared from their
// documented signatures: Core Foundation, IOKit (registry, user clients,
// power sources, power management), SystemConfiguration and the
// Objective-C runtime's message entry points. On a Mac the SDK's own headers
// stand in their place; our declarations serve where no SDK is (the
// cross-check, and the Linux tests, which link a fake of these calls).
//
// Only the C library's headers are included here, and only for the Mach
// types; nothing below needs a framework header.

#include <cstddef>
#include <cstdint>

#if defined(__APPLE__)
#include <dispatch/dispatch.h>
#include <mach/mach.h>
#endif

#if defined(__APPLE__) && !defined(PENDRA_DARWIN_OWN_DECLARATIONS)

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/ps/IOPowerSources.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <objc/message.h>
#include <objc/runtime.h>

#else

extern "C" {

// ---- Core Foundation ---------------------------------------------------------

typedef unsigned char Boolean;
typedef std::uint8_t UInt8;
typedef std::uint32_t UInt32;
// Signed, so a count or index converted from an unsigned type needs a cast, and a loop over a
// count should use this type on both sides of the comparison.
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime;
typedef CFIndex CFNumberType;

// As a plain const void*, it accepts any of the references below without a cast. The way back
// needs a cast that the compiler cannot check, which is why an object's type id is compared first.
typedef const void* CFTypeRef;
typedef const void* CFPropertyListRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFNumber* CFNumberRef;
typedef const struct __CFBoolean* CFBooleanRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFArray* CFArrayRef;
typedef const struct __CFDictionary* CFDictionaryRef;
// The same struct as CFDictionaryRef without the const, so a mutable dictionary can be passed
// wherever a read-only one is expected, but not the reverse.
typedef struct __CFDictionary* CFMutableDictionaryRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFError* CFErrorRef;

// Callback tables: only their addresses are passed.
typedef struct CFArrayCallBacks CFArrayCallBacks;
typedef struct CFDictionaryKeyCallBacks CFDictionaryKeyCallBacks;
typedef struct CFDictionaryValueCallBacks CFDictionaryValueCallBacks;

enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };
// The underlying type is CFNumberType itself, so these constants pass to the calls below without a
// cast. The constant chosen also fixes how many bytes CFNumberGetValue writes through its untyped
// pointer: kCFNumberSInt32Type needs a 4-byte target, kCFNumberSInt64Type an 8-byte one.
enum : CFNumberType {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14,
  kCFNumberNSIntegerType = 15,
  kCFNumberCGFloatType = 16,
};

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
extern const CFStringRef kCFURLVolumeAvailableCapacityKey;
extern const CFStringRef kCFURLVolumeTotalCapacityKey;

// The result is compared with the per-type functions below. Type ids are obtained at run time, so
// they cannot serve as case labels. The argument must not be null.
CFTypeID CFGetTypeID(CFTypeRef cf);
// Null is not allowed here, hence the test in Owned::reset. By the framework's naming rule, a call
// with Create or Copy in its name hands over a reference to release, while one with Get only lends
// the object.
void CFRelease(CFTypeRef cf);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);

CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Returns false when the value does not fit the requested type exactly, so the result has to be
// tested before the number is relied on.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);
Boolean CFBooleanGetValue(CFBooleanRef boolean);

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef theString);
// Takes a length in UTF-16 units, as CFStringGetLength returns it, and leaves out the terminating
// NUL, so a buffer for CFStringGetCString needs one byte more. The units are not bytes: a
// precomposed "é" has length 1 but takes 2 bytes in UTF-8.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);

CFIndex CFDataGetLength(CFDataRef theData);
const UInt8* CFDataGetBytePtr(CFDataRef theData);

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// The element is lent by the array and may not outlive it unless retained. The index must lie from
// 0 to the count less one.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

// With the kCFType callback tables the dictionary retains its keys and values, so the caller still
// releases its own references after CFDictionarySetValue.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value);
CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
// Both arrays come from the caller and need room for CFDictionaryGetCount entries; the pointers
// written there are lent, not owned.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values);

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef allocator, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
CFDictionaryRef CFURLCopyResourcePropertiesForKeys(CFURLRef url, CFArrayRef keys, CFErrorRef* error);

// Seconds from Core Foundation's own reference date, not from the Unix epoch, so the two must not
// be mixed without an offset.
CFAbsoluteTime CFAbsoluteTimeGetCurrent(void);

#if defined(__APPLE__)

// ---- IOKit: registry and user clients ------------------------------------------

typedef mach_port_t io_object_t;
// These are all one integer type, so the compiler will not notice an iterator passed as a service.
// Zero stands for no object. A connection from IOServiceOpen is ended with IOServiceClose, other
// objects with IOObjectRelease.
typedef io_object_t io_connect_t;
typedef io_object_t io_iterator_t;
typedef io_object_t io_registry_entry_t;
typedef io_object_t io_service_t;
typedef kern_return_t IOReturn;
typedef UInt32 IOOptionBits;
typedef char io_name_t[128];

CFMutableDictionaryRef IOServiceMatching(const char* name);
// Consumes the reference to the matching dictionary, as IOServiceGetMatchingService does too; a
// caller that also released it would release it twice.
kern_return_t IOServiceGetMatchingServices(mach_port_t mainPort, CFDictionaryRef matching, io_iterator_t* existing);
// Returns 0 at the end of the list. Each object returned belongs to the caller, and so does the
// iterator itself.
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef allocator, IOOptionBits options);
// The array parameter is really a pointer, so the 128-byte limit of io_name_t is not enforced
// here. The caller must keep to it: 127 characters and the NUL fit, 128 characters do not.
kern_return_t IORegistryEntryGetChildIterator(io_registry_entry_t entry, const io_name_t plane,
                                              io_iterator_t* iterator);
kern_return_t IORegistryEntryGetRegistryEntryID(io_registry_entry_t entry, uint64_t* entryID);
CFMutableDictionaryRef IORegistryEntryIDMatching(uint64_t entryID);
io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching);
kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type, io_connect_t* connect);
kern_return_t IOServiceClose(io_connect_t connect);
// outputStructCnt works both ways: it holds the buffer's capacity before the call and the number
// of bytes returned after it.
kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector, const void* inputStruct,
                                        size_t inputStructCnt, void* outputStruct, size_t* outputStructCnt);

// ---- IOKit: power sources and power management ------------------------------

CFTypeRef IOPSCopyPowerSourcesInfo(void);
CFArrayRef IOPSCopyPowerSourcesList(CFTypeRef blob);
// A Get call: the dictionary belongs to the snapshot and must not be released by the caller.
CFDictionaryRef IOPSGetPowerSourceDescription(CFTypeRef blob, CFTypeRef ps);

typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, uint32_t messageType,
                                          void* messageArgument);
// Returns the connection that IOAllowPowerChange later needs, or 0 on failure. Callbacks arrive
// only once the port handed back has been attached to a queue or run loop.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
void IONotificationPortSetDispatchQueue(IONotificationPortRef notify, dispatch_queue_t queue);
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);

// ---- SystemConfiguration -----------------------------------------------------

typedef const struct __SCDynamicStore* SCDynamicStoreRef;
typedef struct SCDynamicStoreContext SCDynamicStoreContext;
typedef void (*SCDynamicStoreCallBack)(SCDynamicStoreRef store, CFArrayRef changedKeys, void* info);

SCDynamicStoreRef SCDynamicStoreCreate(CFAllocatorRef allocator, CFStringRef name, SCDynamicStoreCallBack callout,
                                       SCDynamicStoreContext* context);
CFPropertyListRef SCDynamicStoreCopyValue(SCDynamicStoreRef store, CFStringRef key);

// ---- Objective-C runtime -----------------------------------------------------

typedef struct objc_object* id;
typedef struct objc_selector* SEL;

// Null when no class of that name is registered, as when its framework is not loaded, so the
// result is tested before a message is sent.
id objc_getClass(const char* name);
SEL sel_registerName(const char* str);
// Called only through a cast to the exact signature of the method it reaches.
void objc_msgSend(void);

#endif  // __APPLE__

}  // extern "C"

#endif

#if defined(__APPLE__)
namespace pendra::platform::darwin {
// kIOMainPortDefault, which older SDKs lack, is this documented synonym.
inline constexpr mach_port_t kMainPort = 0;
}  // namespace pendra::platform::darwin
#endif

// The runtime's autorelease pool, as the compiler's own pool blocks call it:
// objects the system hands back autoreleased are freed at the pool's end.
// Declared by neither SDK header a C++ file may include.
#if defined(__APPLE__)
extern "C" void* objc_autoreleasePoolPush(void);
// Takes the token its matching push returned. Pools nest, so they must be popped in the reverse
// order of their pushes, on the same thread.
extern "C" void objc_autoreleasePoolPop(void* pool);
#endif
