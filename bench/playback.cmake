# Playback: the video window's Play command to its first painted frame, against a plain
# GStreamer playbin reaching its first frame for the same file.
add_executable(playback_bench ${CMAKE_CURRENT_LIST_DIR}/playback_bench.cpp)
target_include_directories(playback_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(playback_bench PRIVATE tessaroy_playback)
