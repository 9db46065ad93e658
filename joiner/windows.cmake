# The joiner's windows: the main window TForm1 (xvfp), the About dialog TForm2 (Unit2),
# their pictures, and the program's entry.

# The pictures are drawn at build time by a small Qt program and compiled in as resources.
add_executable(tessaroy_makeart art/makeart.cpp)
target_link_libraries(tessaroy_makeart PRIVATE Qt6::Gui)
set(TESSAROY_ART_DIR ${CMAKE_CURRENT_BINARY_DIR}/art)
set(TESSAROY_ART_CPP ${TESSAROY_ART_DIR}/qrc_art.cpp)
add_custom_command(
    OUTPUT ${TESSAROY_ART_CPP}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:tessaroy_makeart> ${TESSAROY_ART_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/art/art.qrc ${TESSAROY_ART_DIR}/art.qrc
    COMMAND Qt6::rcc --no-compress --name art --output ${TESSAROY_ART_CPP} ${TESSAROY_ART_DIR}/art.qrc
    DEPENDS tessaroy_makeart ${CMAKE_CURRENT_SOURCE_DIR}/art/art.qrc
    COMMENT "Drawing the joiner's pictures"
    VERBATIM)

add_library(tessaroy_windows STATIC
    cliplistview.cpp
    joinerdialogs.cpp
    openclipsdialog.cpp
    xvfp.cpp
    Unit2.cpp
    ${TESSAROY_ART_CPP}
)
target_link_libraries(tessaroy_windows PUBLIC
    tessaroy_joiner_core tessaroy_playback tessaroy_platform_qt tessaroy_platform_widgets Qt6::Widgets)
set_target_properties(tessaroy_windows PROPERTIES AUTOMOC ON)
# The About dialog's version line shows the project's one version.
target_compile_definitions(tessaroy_windows PRIVATE TESSAROY_VERSION="${PROJECT_VERSION}")

add_executable(tessaroy main.cpp)
target_link_libraries(tessaroy PRIVATE tessaroy_windows)
set_target_properties(tessaroy PROPERTIES OUTPUT_NAME tessaroy)
target_compile_definitions(tessaroy PRIVATE TESSAROY_VERSION="${PROJECT_VERSION}"
    TESSAROY_SETTINGS_IN_CONFIG=$<IF:$<BOOL:${TESSAROY_SETTINGS_IN_CONFIG}>,true,false>)
