# The add-on's tests: the wrapper objects in C++, and the module loaded
# from its package folder by node's test runner.
if(TARGET auren_bridge)
  pendra_test_program(bridge_tests bridge auren_bridge_core auren ${CMAKE_DL_LIBS})
  add_dependencies(bridge_tests auren_bridge)
  target_compile_definitions(bridge_tests PRIVATE PENDRA_BRIDGE_PACKAGE="${PENDRA_BRIDGE_PACKAGE}")
endif()
find_program(PENDRA_NODE node)
if(TARGET auren_bridge AND PENDRA_NODE AND PENDRA_TSAN)
  # node is not built for ThreadSanitizer: loaded into it, the runtime reports
  # node's and V8's own threads, which are not ours. The C++ tests above run.
  message(STATUS "ThreadSanitizer build: the add-on's JavaScript tests are skipped")
elseif(TARGET auren_bridge AND PENDRA_NODE)
  add_test(NAME bridge_js COMMAND ${PENDRA_NODE} --test ${CMAKE_CURRENT_LIST_DIR}/bridge.test.mjs)
  set(bridge_env AUREN_BRIDGE_PACKAGE=${PENDRA_BRIDGE_PACKAGE})
  if(PENDRA_SANITIZE)
    # node itself is not sanitized: the runtimes must be loaded before it.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND bridge_env LD_PRELOAD=${asan}:${ubsan})
  endif()
  set_tests_properties(bridge_js PROPERTIES COST 12 ENVIRONMENT "${bridge_env}")
elseif(TARGET auren_bridge)
  message(WARNING "node not found: the add-on's JavaScript tests are skipped")
endif()
