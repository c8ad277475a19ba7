# The backend's logic above the platform's calls (Core Foundation values,
# the routing sysctl's messages, the usage record's version, energy units):
# plain code that also builds on Linux, where the tests run it over a fake
# of the Core Foundation calls. (The battery's figures are pendra_battery,
# which the simulated machine shares.)
set(PENDRA_DARWIN_PORTABLE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/cf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/energyunits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usage.cpp
)
