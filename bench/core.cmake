# The joining core against the shell's own tools: join_bench (the engine and tessaroy-join)
# against cat, scan_bench against find. Each takes a scratch folder as its argument (default $TMPDIR or /tmp).
add_executable(join_bench ${CMAKE_CURRENT_LIST_DIR}/join_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/core_bench.h)
target_link_libraries(join_bench PRIVATE tessaroy_joiner_core)
target_compile_definitions(join_bench PRIVATE TESSAROY_JOIN_EXE="$<TARGET_FILE:tessaroy-join>")
add_dependencies(join_bench tessaroy-join)

add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp)
target_link_libraries(scan_bench PRIVATE tessaroy_joiner_core)

# Describing clips against ffprobe: describe_bench. It takes a scratch folder as its argument.
add_executable(describe_bench ${CMAKE_CURRENT_LIST_DIR}/describe_bench.cpp)
target_link_libraries(describe_bench PRIVATE tessaroy_platform_mpeg)

# tessaroy-join --check against mediainfo on 1,000 clips: check_bench. It takes a scratch
# folder as its argument.
add_executable(check_bench ${CMAKE_CURRENT_LIST_DIR}/check_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/core_bench.h)
target_compile_definitions(check_bench PRIVATE TESSAROY_JOIN_EXE="$<TARGET_FILE:tessaroy-join>")
add_dependencies(check_bench tessaroy-join)
