# The daemon around the fan core: its socket server, its event sources and
# its entry. Included from the top level, next to fanhelper/CMakeLists.txt.
add_library(pendra_fanserver STATIC
  ${CMAKE_CURRENT_LIST_DIR}/args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/simpower.cpp
)
target_include_directories(pendra_fanserver PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(pendra_fanserver PUBLIC pendra_platform Threads::Threads PRIVATE pendra_warnings)

add_executable(pendra-fan-helper ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(pendra-fan-helper PRIVATE pendra_fanserver pendra_fancore pendra_sim pendra_native pendra_warnings)
install(TARGETS pendra-fan-helper RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/fan-protocol.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/systemd ${PROJECT_SOURCE_DIR}/examples/launchd
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
