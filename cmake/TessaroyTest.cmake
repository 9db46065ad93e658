# tessaroy_add_test(<name> SOURCES <files...> LIBS <targets...> [WIDGETS] [THREADS] [TIMEOUT <s>])
#   One unit, one test file: <name> is also the ctest name.
#   WIDGETS links the shared main that makes a QApplication on the offscreen platform;
#   otherwise GoogleTest's own main is used and no display is touched.
#   THREADS labels a test of code that runs threads of its own ("threads"): the
#   ThreadSanitizer build runs these (`ctest -L threads`).
# LeakSanitizer runs for every test; what the libraries under the programs keep until the
# process ends is named in cmake/leaks.supp, and nothing else is excused.
find_package(GTest REQUIRED)

function(tessaroy_add_test name)
    cmake_parse_arguments(T "WIDGETS;THREADS" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    if(T_WIDGETS)
        target_link_libraries(${name} PRIVATE tessaroy_qt_test_main Qt6::Test)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_link_libraries(${name} PRIVATE GTest::gtest ${T_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/support)
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen" "TESSAROY_TEST_TMP=${CMAKE_CURRENT_BINARY_DIR}")
    # No test plays through the user's own sound server, nor has one started in the user's home:
    # graphs find none and play on a fake sink, as without sound. Sound tests start their own.
    list(APPEND env "PULSE_SERVER=unix:${CMAKE_CURRENT_BINARY_DIR}/no-sound-server")
    list(APPEND env "${TESSAROY_LSAN_OPTIONS}" "${TESSAROY_TSAN_OPTIONS}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
    if(T_THREADS)
        set_tests_properties(${name} PROPERTIES LABELS threads)
    endif()
endfunction()
