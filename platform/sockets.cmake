# What the system holds in a socket's queues, which Qt does not tell.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SocketQueues.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SocketQueues.h)
