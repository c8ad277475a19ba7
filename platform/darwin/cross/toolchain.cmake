# Cross-check for macOS on Linux: Debian's clang 16 and lld (the compiler
# of the Xcode that builds for macOS 13.3 and later) against the system
# root that sysroot.sh lays out in the build tree. Set PENDRA_DARWIN_ARCH to
# arm64 or x86_64 (the presets darwin-arm64 and darwin-x86_64 do).
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 22.0)
if(NOT PENDRA_DARWIN_ARCH)
  set(PENDRA_DARWIN_ARCH arm64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${PENDRA_DARWIN_ARCH})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PENDRA_DARWIN_ARCH PENDRA_DARWIN_SYSROOT)

if(NOT PENDRA_DARWIN_SYSROOT)
  set(PENDRA_DARWIN_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
endif()
# The mark holds the hash of the script that laid the root out: a root laid
# out by another version of it is laid out again.
file(SHA256 ${CMAKE_CURRENT_LIST_DIR}/sysroot.sh _pendra_layout)
set(_pendra_laid_out "")
if(EXISTS ${PENDRA_DARWIN_SYSROOT}/.complete)
  file(READ ${PENDRA_DARWIN_SYSROOT}/.complete _pendra_laid_out)
  string(STRIP "${_pendra_laid_out}" _pendra_laid_out)
endif()
if(NOT _pendra_laid_out STREQUAL _pendra_layout)
  execute_process(COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sysroot.sh ${PENDRA_DARWIN_ARCH} ${PENDRA_DARWIN_SYSROOT}
                  RESULT_VARIABLE _pendra_sysroot)
  if(NOT _pendra_sysroot EQUAL 0)
    message(FATAL_ERROR "The macOS system root could not be laid out (see above)")
  endif()
endif()

# The first macOS whose C++ library formats floating-point numbers (to_chars).
set(CMAKE_OSX_DEPLOYMENT_TARGET 13.3)
set(CMAKE_OSX_ARCHITECTURES ${PENDRA_DARWIN_ARCH})
set(CMAKE_OSX_SYSROOT ${PENDRA_DARWIN_SYSROOT})
set(CMAKE_SYSROOT ${PENDRA_DARWIN_SYSROOT})

find_program(PENDRA_CLANG NAMES clang++-16 REQUIRED)
find_program(PENDRA_CLANG_C NAMES clang-16 REQUIRED)
find_program(PENDRA_LD64 NAMES ld64.lld-16 REQUIRED)
find_program(PENDRA_LLVM_AR NAMES llvm-ar-16 REQUIRED)
find_program(PENDRA_LLVM_RANLIB NAMES llvm-ranlib-16 REQUIRED)
# CMake asks for one wherever C is enabled for Darwin (GoogleTest's sources do).
find_program(PENDRA_INSTALL_NAME_TOOL NAMES llvm-install-name-tool-16 REQUIRED)
set(CMAKE_C_COMPILER ${PENDRA_CLANG_C})
set(CMAKE_CXX_COMPILER ${PENDRA_CLANG})
# The version comes from the deployment target's own option, which a
# directory may lower (the add-on runs from 12.0 on).
set(CMAKE_C_COMPILER_TARGET ${PENDRA_DARWIN_ARCH}-apple-macos)
set(CMAKE_CXX_COMPILER_TARGET ${PENDRA_DARWIN_ARCH}-apple-macos)
# Only the system root's C++ library headers, whatever the host has installed.
set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -nostdinc++ -isystem ${PENDRA_DARWIN_SYSROOT}/usr/include/c++/v1")
set(CMAKE_AR ${PENDRA_LLVM_AR} CACHE FILEPATH "")
set(CMAKE_RANLIB ${PENDRA_LLVM_RANLIB} CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL ${PENDRA_INSTALL_NAME_TOOL} CACHE FILEPATH "" FORCE)
# clang passes the new-style version option only to a linker it knows is new.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${PENDRA_LD64} -mlinker-version=609 -Wno-unused-command-line-argument")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${PENDRA_LD64} -mlinker-version=609 -Wno-unused-command-line-argument")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld --ld-path=${PENDRA_LD64} -mlinker-version=609 -Wno-unused-command-line-argument")

# CMake turns run paths (and @rpath install names) on for Darwin only when
# the host's sw_vers reports macOS 10.5 or later; here there is no sw_vers.
# The platform's defaults would reset a flag set here: rules.cmake comes after them.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/rules.cmake)

set(CMAKE_FIND_ROOT_PATH ${PENDRA_DARWIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Our own declarations of the frameworks stand in for the SDK's headers.
set(PENDRA_DARWIN_OWN_DECLARATIONS ON CACHE BOOL "")
# The tests link against GoogleTest built from Debian's sources of it
# (package googletest); the benchmarks compile against Google Benchmark's
# headers, which is all Debian ships of it.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(PENDRA_GTEST_SOURCE /usr/src/googletest CACHE PATH "")
endif()
set(PENDRA_BENCH_COMPILE_ONLY ON CACHE BOOL "")
