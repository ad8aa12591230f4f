# Files written whole or not at all, files read only when regular and
# bounded, the file a path really names, files written under a lock in a
# private folder held open, a folder's files read without changing it, and
# regular files held open to read at offsets.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WholeFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WholeFile.h
  ${CMAKE_CURRENT_LIST_DIR}/WholeFileWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WholeFileWriter.h
  ${CMAKE_CURRENT_LIST_DIR}/BoundedFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundedFile.h
  ${CMAKE_CURRENT_LIST_DIR}/FolderAccess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderAccess.h
  ${CMAKE_CURRENT_LIST_DIR}/FileClaim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileClaim.h
  ${CMAKE_CURRENT_LIST_DIR}/FileIdentity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileIdentity.h
  ${CMAKE_CURRENT_LIST_DIR}/Descriptor.h
  ${CMAKE_CURRENT_LIST_DIR}/FolderListing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FolderListing.h
  ${CMAKE_CURRENT_LIST_DIR}/PrivateFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrivateFolder.h
  ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyFolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyFolder.h
  ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyFile.h)
