# Serial driver read-back, device-node checks, and keeping a port to one program.
target_sources(vn_platform PRIVATE
  SerialReadBack.cpp SerialReadBack.h
  SerialDevice.cpp SerialDevice.h
  SerialPortLock.cpp SerialPortLock.h
  SerialPortRefusal.cpp SerialPortRefusal.h
  SerialPortUsers.cpp SerialPortUsers.h
  DeviceOpenWatch.cpp DeviceOpenWatch.h
  SerialPortAlias.cpp SerialPortAlias.h)
