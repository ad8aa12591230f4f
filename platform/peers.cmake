# Which local account owns the other end of a loopback TCP connection.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackPeer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LoopbackPeer.h)
# Who holds the other end of a local socket, and the private folders where
# this account's local sockets live.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LocalSockets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LocalSockets.h
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeFolders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeFolders.h)
