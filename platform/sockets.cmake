# What the system holds in a socket's queues, which Qt does not tell.
target_sources(vn_platform PRIVATE
  SocketQueues.cpp SocketQueues.h)
