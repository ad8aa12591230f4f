# The user's words for the errors the system reports.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SystemErrorText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemErrorText.h)
