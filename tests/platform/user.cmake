vn_add_test(platform_user_name SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserNameTest.cpp LIBS vn_platform LABELS platform)
vn_add_test(platform_user_folders SOURCES ${CMAKE_CURRENT_LIST_DIR}/UserFoldersTest.cpp LIBS vn_platform LABELS platform)
# Accounts and groups by number, as the system's databases name them.
vn_add_test(platform_system_accounts SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemAccountsTest.cpp LIBS vn_platform
            LABELS platform)
