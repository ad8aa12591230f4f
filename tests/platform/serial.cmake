# Serial driver read-back and device-node checks, against socat pty pairs.
vn_add_test(platform_serial SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialPlatformTest.cpp
            LIBS vn_platform vn_testsupport Qt6::SerialPort LABELS platform)
# One program per port: holders of a pty (flock, live and ended lock files),
# our own hold and its release, the refusal texts and why a port was lost.
vn_add_test(platform_serial_port_lock SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialPortLockTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
