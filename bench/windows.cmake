# The main window's join against `cat` on the same files, and the window's input latency
# while the join runs.
add_executable(windows_join_bench ${CMAKE_CURRENT_LIST_DIR}/windows_join_bench.cpp)
target_link_libraries(windows_join_bench PRIVATE tessaroy_windows)
target_include_directories(windows_join_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)

# The clip list filled with 10,000 clips whose tips describe them: the scan against the same
# scan into a list without a view, and the window's input latency while descriptions arrive.
add_executable(cliplist_tips_bench ${CMAKE_CURRENT_LIST_DIR}/cliplist_tips_bench.cpp)
target_link_libraries(cliplist_tips_bench PRIVATE tessaroy_windows)
target_include_directories(cliplist_tips_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
