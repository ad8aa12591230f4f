# Notice of serial devices coming and going.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DeviceWatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceWatch.h)
# A cheap listing of the serial devices, to tell when the port list may have changed.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SerialDeviceListing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SerialDeviceListing.h)
