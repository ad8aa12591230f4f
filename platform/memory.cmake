# Giving freed heap memory back to the system.
target_sources(vn_platform PRIVATE
  MemoryTrim.cpp MemoryTrim.h)
# Memory in whole pages apart from the heap, for stores given back whole.
target_sources(vn_platform PRIVATE
  SystemPages.cpp SystemPages.h)
