# Read after CMake's Darwin platform defaults (see toolchain.cmake): run
# paths on, as on a Mac, where sw_vers tells CMake the system has them.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")
