# Which local account owns the other end of a loopback TCP connection.
target_sources(vn_platform PRIVATE
  LoopbackPeer.cpp LoopbackPeer.h)
# Who holds the other end of a local socket, and the private folders where
# this account's local sockets live.
target_sources(vn_platform PRIVATE
  LocalSockets.cpp LocalSockets.h
  RuntimeFolders.cpp RuntimeFolders.h)
