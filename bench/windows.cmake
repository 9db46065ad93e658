# The main window's join against `cat` on the same files, and the window's input latency
# while the join runs.
add_executable(windows_join_bench ${CMAKE_CURRENT_LIST_DIR}/windows_join_bench.cpp)
target_link_libraries(windows_join_bench PRIVATE tessaroy_windows)
target_include_directories(windows_join_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support
                                                      ${PROJECT_SOURCE_DIR}/tests/windows)
