# The user's words for the system's errors: a table of error numbers, and the
# failed saves that carry them.
vn_add_test(platform_system_error_text SOURCES ${CMAKE_CURRENT_LIST_DIR}/SystemErrorTextTest.cpp
            LIBS vn_platform vn_testsupport LABELS platform)
