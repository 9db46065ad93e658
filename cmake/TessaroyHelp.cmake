# The help file readme.chm: compiled with chmcmd (fp-utils) from installer/payload/help, or,
# where TESSAROY_PREBUILT_HELP names one, that file as it is. TESSAROY_HELP_FILE is where it is
# found, and the target tessaroy_help makes it.
if(TESSAROY_PREBUILT_HELP)
    if(NOT EXISTS ${TESSAROY_PREBUILT_HELP})
        message(FATAL_ERROR "TESSAROY_PREBUILT_HELP: ${TESSAROY_PREBUILT_HELP} does not exist")
    endif()
    set(TESSAROY_HELP_FILE ${TESSAROY_PREBUILT_HELP})
    add_custom_target(tessaroy_help)
    return()
endif()

find_program(CHMCMD chmcmd REQUIRED)
find_program(PERL perl REQUIRED)
set(help_names readme.hhp toc.hhc index.html joining.html playing.html settings.html)
list(TRANSFORM help_names PREPEND ${PROJECT_SOURCE_DIR}/installer/payload/help/
    OUTPUT_VARIABLE help_sources)
set(help_dir ${PROJECT_BINARY_DIR}/help)
set(TESSAROY_HELP_FILE ${help_dir}/readme.chm)
file(MAKE_DIRECTORY ${help_dir})
add_custom_command(OUTPUT ${TESSAROY_HELP_FILE}
    COMMAND ${CMAKE_COMMAND} -E copy ${help_sources} ${help_dir}
    COMMAND ${CMAKE_COMMAND} -E remove -f ${TESSAROY_HELP_FILE}
    COMMAND ${CHMCMD} --no-html-scan --verbosity 0 readme.hhp
    COMMAND ${PERL} ${PROJECT_SOURCE_DIR}/cmake/chm_timestamp.pl ${TESSAROY_HELP_FILE}
    WORKING_DIRECTORY ${help_dir}
    DEPENDS ${help_sources} ${PROJECT_SOURCE_DIR}/cmake/chm_timestamp.pl
    COMMENT "Compiling the help file readme.chm"
    VERBATIM)
add_custom_target(tessaroy_help ALL DEPENDS ${TESSAROY_HELP_FILE})
