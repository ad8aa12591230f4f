# The system's requests to stop the process, brought to the event loop.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QuitSignals.h)
