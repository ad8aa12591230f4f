# The system's requests to stop the process, brought to the event loop.
target_sources(vn_platform PRIVATE
  QuitSignals.cpp QuitSignals.h)
# The processor time of one thread, for work bounded by what it costs.
target_sources(vn_platform PRIVATE
  ThreadClock.cpp ThreadClock.h)
# How long ago the process began, as the system recorded its start.
target_sources(vn_platform PRIVATE
  ProcessAge.cpp ProcessAge.h)
