#pragma once
// Objective-C messages from C++: the runtime's send function cast to the
// exact signature of each method, so no Objective-C compiler is needed.

#include <optional>
#include <string>

#include "platform/darwin/frameworks.h"

namespace pendra::platform::darwin::objc {

// BOOL is a C++ bool on arm64 and a signed char on x86_64.
#if defined(__arm64__) || defined(__aarch64__)
using Bool = bool;
#else
using Bool = signed char;
#endif
using Integer = long;  // NSInteger

template <typename R, typename... Args>
R send(id receiver, const char* selector, Args... args) {
  using Method = R (*)(id, SEL, Args...);
  return reinterpret_cast<Method>(reinterpret_cast<void (*)(void)>(&objc_msgSend))(receiver,
                                                                                 sel_registerName(selector), args...);
}

inline id classNamed(const char* name) { return objc_getClass(name); }

// A string object's text; absent for nil.
inline std::optional<std::string> text(id string) {
  if (string == nullptr) return std::nullopt;
  const char* utf8 = send<const char*>(string, "UTF8String");
  if (utf8 == nullptr) return std::nullopt;
  return std::string(utf8);
}

// Objects the system hands back autoreleased are freed when this ends.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

}  // namespace pendra::platform::darwin::objc
