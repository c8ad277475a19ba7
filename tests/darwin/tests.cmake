# The macOS backend's logic above the platform's calls, on any system,
# over a fake of the Core Foundation calls.
include(${PROJECT_SOURCE_DIR}/platform/darwin/portable.cmake)
add_library(pendra_darwin_logic STATIC ${PENDRA_DARWIN_PORTABLE_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/fakecf.cpp)
target_include_directories(pendra_darwin_logic PUBLIC ${PROJECT_SOURCE_DIR})
# Our own declarations on every system, also on a Mac: the fake defines
# exactly them.
target_compile_definitions(pendra_darwin_logic PUBLIC PENDRA_DARWIN_OWN_DECLARATIONS)
target_link_libraries(pendra_darwin_logic PUBLIC pendra_platform pendra_battery PRIVATE pendra_warnings)
pendra_test_program(darwin_tests darwin pendra_darwin_logic pendra_collector pendra_sim)
