# Serial driver read-back, device-node checks, and keeping a port to one program.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SerialReadBack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialReadBack.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialDevice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialDevice.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortLock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortLock.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortRefusal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortRefusal.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortUsers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortUsers.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceOpenWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceOpenWatch.h
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortAlias.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialPortAlias.h)
