# Stop requests from the system: in the test's own process, and in a child
# whose exit is as slow as the test wants, for what a second request does.
add_executable(vn_quit_signals_child ${CMAKE_CURRENT_LIST_DIR}/QuitSignalsChild.cpp)
target_link_libraries(vn_quit_signals_child PRIVATE vn_platform)
vn_add_test(platform_quit_signals SOURCES ${CMAKE_CURRENT_LIST_DIR}/QuitSignalsTest.cpp LIBS vn_platform
            LABELS platform)
target_compile_definitions(tst_platform_quit_signals PRIVATE
  QUIT_SIGNALS_CHILD="$<TARGET_FILE:vn_quit_signals_child>")
add_dependencies(tst_platform_quit_signals vn_quit_signals_child)
vn_add_test(platform_thread_clock SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadClockTest.cpp LIBS vn_platform
            LABELS platform)
