# Which local account owns the other end of a loopback TCP connection.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackPeer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackPeer.h)
# Where this user's private local sockets live, and who holds the other end.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LocalSockets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalSockets.h)
