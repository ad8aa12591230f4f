# Giving freed heap memory back to the system.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MemoryTrim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryTrim.h)
# Memory in whole pages apart from the heap, for stores given back whole.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SystemPages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemPages.h)
