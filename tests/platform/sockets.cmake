vn_add_test(platform_socket_queues SOURCES ${CMAKE_CURRENT_LIST_DIR}/SocketQueuesTest.cpp LIBS vn_platform
            LABELS platform)
