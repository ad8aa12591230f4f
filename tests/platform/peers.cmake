# Who owns the other end of a loopback TCP connection, with clients of this
# process and of another account (when run as root).
vn_add_test(platform_loopback_peer SOURCES ${CMAKE_CURRENT_LIST_DIR}/LoopbackPeerTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# Who holds a local socket's other end.
vn_add_test(platform_local_sockets SOURCES ${CMAKE_CURRENT_LIST_DIR}/LocalSocketsTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# The private folders for local sockets: the process's own, the account's,
# and what another account put in the temporary folder first.
vn_add_test(platform_runtime_folders SOURCES ${CMAKE_CURRENT_LIST_DIR}/RuntimeFoldersTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
