# The user's words for the errors the system reports.
target_sources(vn_platform PRIVATE
  SystemErrorText.cpp SystemErrorText.h)
