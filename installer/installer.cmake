# The setup wizard. CMake keeps the name "install" for its own install rules, so the target is
# tessaroy_installer and the program it builds is named install.

find_program(CHMCMD chmcmd REQUIRED)

# The help file: a compiled HTML Help file made from the sources in payload/help.
set(help_names readme.hhp toc.hhc index.html joining.html playing.html settings.html)
list(TRANSFORM help_names PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/payload/help/ OUTPUT_VARIABLE help_sources)
set(help_dir ${CMAKE_CURRENT_BINARY_DIR}/help)
set(TESSAROY_HELP_FILE ${help_dir}/readme.chm)
file(MAKE_DIRECTORY ${help_dir})
add_custom_command(OUTPUT ${TESSAROY_HELP_FILE}
    COMMAND ${CMAKE_COMMAND} -E copy ${help_sources} ${help_dir}
    COMMAND ${CMAKE_COMMAND} -E remove -f ${TESSAROY_HELP_FILE}
    COMMAND ${CHMCMD} --no-html-scan --verbosity 0 readme.hhp
    WORKING_DIRECTORY ${help_dir}
    DEPENDS ${help_sources}
    COMMENT "Compiling the help file readme.chm"
    VERBATIM)

# The four payloads as uncompressed Qt resources. rcc's two passes put the bytes straight into
# an object file, so the joiner's binary never passes through a C++ source.
set(payload_dir ${CMAKE_CURRENT_SOURCE_DIR}/payload)
set(payload_qrc ${CMAKE_CURRENT_BINARY_DIR}/payloads.qrc)
file(GENERATE OUTPUT ${payload_qrc} CONTENT "<RCC>
<qresource prefix=\"/APPFILE\"><file alias=\"MAPP\">$<TARGET_FILE:tessaroy></file></qresource>
<qresource prefix=\"/FACE\"><file alias=\"MFACE\">${payload_dir}/misuc.dat</file></qresource>
<qresource prefix=\"/README\"><file alias=\"MREADME\">${TESSAROY_HELP_FILE}</file></qresource>
<qresource prefix=\"/XML\"><file alias=\"MXML\">${payload_dir}/Tessaroy.xml</file></qresource>
</RCC>
")
set(payload_inputs ${payload_qrc} $<TARGET_FILE:tessaroy> tessaroy ${payload_dir}/misuc.dat
    ${TESSAROY_HELP_FILE} ${payload_dir}/Tessaroy.xml)
set(rcc_options --no-compress --name payloads)

set(payload_pass1 ${CMAKE_CURRENT_BINARY_DIR}/qrc_payloads_pass1.cpp)
add_custom_command(OUTPUT ${payload_pass1}
    COMMAND Qt6::rcc ${rcc_options} --pass 1 --output ${payload_pass1} ${payload_qrc}
    DEPENDS ${payload_inputs} Qt6::rcc
    VERBATIM)
add_library(tessaroy_installer_payloads_pass1 OBJECT ${payload_pass1})
target_compile_definitions(tessaroy_installer_payloads_pass1 PRIVATE
    "$<TARGET_PROPERTY:Qt6::Core,INTERFACE_COMPILE_DEFINITIONS>")

set(payload_object ${CMAKE_CURRENT_BINARY_DIR}/qrc_payloads.o)
add_custom_command(OUTPUT ${payload_object}
    COMMAND Qt6::rcc ${rcc_options} --pass 2
        --temp $<TARGET_OBJECTS:tessaroy_installer_payloads_pass1>
        --output ${payload_object} ${payload_qrc}
    DEPENDS tessaroy_installer_payloads_pass1 $<TARGET_OBJECTS:tessaroy_installer_payloads_pass1>
        ${payload_inputs} Qt6::rcc
    VERBATIM)
# Programs that carry the payloads call Q_INIT_RESOURCE(payloads), which pulls the object in.
add_library(tessaroy_installer_payloads STATIC ${payload_object})
set_source_files_properties(${payload_object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
set_target_properties(tessaroy_installer_payloads PROPERTIES LINKER_LANGUAGE CXX)
target_link_libraries(tessaroy_installer_payloads PUBLIC Qt6::Core)

# The GUI-free installation, shortcuts and uninstallation.
set(installer_core_sources installation.cpp shortcuts.cpp)
foreach(source uninstallation.cpp selfremoval.cpp)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
        list(APPEND installer_core_sources ${source})
    endif()
endforeach()
add_library(tessaroy_installer_core STATIC ${installer_core_sources})
target_link_libraries(tessaroy_installer_core PUBLIC tessaroy_platform_system)

# The wizard and Alarm windows.
set(installer_window_sources insta.cpp contiu.cpp)
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/insta_uninstall.cpp)
    list(APPEND installer_window_sources insta_uninstall.cpp)
endif()
add_library(tessaroy_installer_windows STATIC ${installer_window_sources})
target_link_libraries(tessaroy_installer_windows PUBLIC
    tessaroy_installer_core tessaroy_platform_system_qt tessaroy_platform_qt Qt6::Widgets)
set_target_properties(tessaroy_installer_windows PROPERTIES AUTOMOC ON)

add_executable(tessaroy_installer main.cpp)
target_link_libraries(tessaroy_installer PRIVATE tessaroy_installer_windows tessaroy_installer_payloads)
set_target_properties(tessaroy_installer PROPERTIES OUTPUT_NAME install)
