# Notice of serial devices coming and going, on folders the test makes.
vn_add_test(platform_device_watch SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceWatchTest.cpp
            LIBS vn_platform LABELS platform)
# The cheap listing of serial devices, on folders laid out like the kernel's.
vn_add_test(platform_serial_device_listing SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialDeviceListingTest.cpp
            LIBS vn_platform Qt6::SerialPort LABELS platform)
# The system's notice of a device node opened or closed, on socat pty pairs.
vn_add_test(platform_device_open_watch SOURCES ${CMAKE_CURRENT_LIST_DIR}/DeviceOpenWatchTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
