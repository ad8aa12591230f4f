# The user running the program: the name, and the folders of its data and
# configuration; accounts and groups as the system's databases have them.
target_sources(vn_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/UserFolders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserFolders.h
  ${CMAKE_CURRENT_LIST_DIR}/UserName.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UserName.h
  ${CMAKE_CURRENT_LIST_DIR}/SystemAccounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SystemAccounts.h)
