# Files written whole or not at all, against real failures of the file system.
vn_add_test(platform_whole_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/WholeFileTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# Files read only when regular and bounded: FIFOs, devices, folders, links to
# them and files beyond the cap.
vn_add_test(platform_bounded_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/BoundedFileTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# Whole files written on a thread of their own: the last bytes win, failures
# come back to the writer's thread, nothing is lost with the writer.
vn_add_test(platform_whole_file_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/WholeFileWriterTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# Folders made and written as the system allows; when it does not, the folder
# concerned and the system's reason.
vn_add_test(platform_folder_access SOURCES ${CMAKE_CURRENT_LIST_DIR}/FolderAccessTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# The file a path really names: links, linked folders, "..", a path not made
# yet, and hard links told by identity.
vn_add_test(platform_file_identity SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileIdentityTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# A descriptor closed once, by its one owner, however it moves.
vn_add_test(platform_descriptor SOURCES ${CMAKE_CURRENT_LIST_DIR}/DescriptorTest.cpp
            LIBS vn_platform LABELS platform)
# A private folder held open and files written in it under a lock: links not
# followed, a held file refused to another writer, a failed write cut off.
vn_add_test(platform_private_folder SOURCES ${CMAKE_CURRENT_LIST_DIR}/PrivateFolderTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# A folder's files read without changing it: never a link, a FIFO or a folder
# read in a file's place, a folder others may write to refused.
vn_add_test(platform_read_only_folder SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyFolderTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
# A regular file held open to read at offsets: links, FIFOs and folders told
# apart without opening them and refused when opened; a growing file read on.
vn_add_test(platform_read_only_file SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReadOnlyFileTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
