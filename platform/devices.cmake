# Notice of serial devices coming and going.
target_sources(vn_platform PRIVATE
  DeviceWatch.cpp DeviceWatch.h)
# A cheap listing of the serial devices, to tell when the port list may have changed.
target_sources(vn_platform PRIVATE
  SerialDeviceListing.cpp SerialDeviceListing.h)
