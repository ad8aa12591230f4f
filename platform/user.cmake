# The user running the program: the name, and the folders of its data and
# configuration; accounts and groups as the system's databases have them.
target_sources(vn_platform PRIVATE
  UserFolders.cpp UserFolders.h
  UserName.cpp UserName.h
  SystemAccounts.cpp SystemAccounts.h)
