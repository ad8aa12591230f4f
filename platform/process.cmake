# The system's requests to stop the process, brought to the event loop.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.h)
# The processor time of one thread, for work bounded by what it costs.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ThreadClock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ThreadClock.h)
# How long ago the process began, as the system recorded its start.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ProcessAge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProcessAge.h)
