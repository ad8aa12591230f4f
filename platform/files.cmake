# Files written whole or not at all, files read only when regular and
# bounded, the file a path really names, files written under a lock in a
# private folder held open, a folder's files read without changing it, and
# regular files held open to read at offsets.
target_sources(vn_platform PRIVATE
  WholeFile.cpp WholeFile.h
  WholeFileWriter.cpp WholeFileWriter.h
  BoundedFile.cpp BoundedFile.h
  FolderAccess.cpp FolderAccess.h
  FileClaim.cpp FileClaim.h
  FileIdentity.cpp FileIdentity.h
  Descriptor.h
  FolderListing.cpp FolderListing.h
  PrivateFolder.cpp PrivateFolder.h
  ReadOnlyFolder.cpp ReadOnlyFolder.h
  ReadOnlyFile.cpp ReadOnlyFile.h)
