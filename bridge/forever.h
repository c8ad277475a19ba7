#pragma once
#include <new>

namespace pendra::bridge {

// A process-wide object that is never destroyed and holds no heap block of
// its own: worker threads may use it while the process exits, and a worker's
// copy of the module may be unloaded without leaving a leak behind.
template <class T>
T& forever() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const object = new (storage) T();
  return *object;
}

}  // namespace pendra::bridge
