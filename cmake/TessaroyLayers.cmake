# The layers' rules, checked when the project is configured: the GUI-free cores never reach
# Qt or GStreamer, nothing in platform/ reaches the programs, and the joiner and the installer
# share nothing of their own. A library that breaks one stops the configure step.

# Every target that `target` reaches through its link libraries, itself included; only the
# project's own targets are followed further.
function(tessaroy_reached target out)
    set(reached)
    set(todo ${target})
    while(todo)
        list(POP_FRONT todo current)
        if(current IN_LIST reached)
            continue()
        endif()
        list(APPEND reached ${current})
        if(NOT TARGET ${current} OR NOT current MATCHES "^tessaroy")
            continue()
        endif()
        get_target_property(libraries ${current} LINK_LIBRARIES)
        if(NOT libraries)
            continue()
        endif()
        foreach(library IN LISTS libraries)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
            list(APPEND todo ${library})
        endforeach()
    endwhile()
    set(${out} ${reached} PARENT_SCOPE)
endfunction()

# Fails when one of `targets` reaches something that matches one of the FORBIDDEN patterns.
function(tessaroy_forbid)
    cmake_parse_arguments(RULE "" "WHY" "TARGETS;FORBIDDEN" ${ARGN})
    foreach(target IN LISTS RULE_TARGETS)
        tessaroy_reached(${target} reached)
        foreach(library IN LISTS reached)
            foreach(pattern IN LISTS RULE_FORBIDDEN)
                if(library MATCHES "${pattern}")
                    message(FATAL_ERROR "${target} depends on ${library}: ${RULE_WHY}")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

function(tessaroy_check_layers)
    set(gui_free tessaroy_platform_core tessaroy_platform_mpeg tessaroy_platform_system
        tessaroy_joiner_core tessaroy_join_cli tessaroy-join tessaroy_installer_core)
    set(platform tessaroy_platform_core tessaroy_platform_qt tessaroy_platform_widgets
        tessaroy_platform_mpeg tessaroy_platform_media tessaroy_platform_system
        tessaroy_platform_system_qt)
    set(joiner tessaroy_joiner_core tessaroy_join_cli tessaroy_playback tessaroy_windows tessaroy
        tessaroy-join)
    set(installer tessaroy_installer_core tessaroy_installer_windows tessaroy_installer)
    tessaroy_forbid(TARGETS ${gui_free}
        FORBIDDEN "^Qt6::" "^PkgConfig::GST" "^tessaroy_platform_(qt|widgets|media|system_qt)$"
        WHY "the cores are standard C++ and POSIX only")
    tessaroy_forbid(TARGETS ${platform}
        FORBIDDEN "^tessaroy_(joiner|join_cli|playback|windows|installer)" "^tessaroy(-join)?$"
        WHY "platform/ stands in for the system and knows neither program")
    tessaroy_forbid(TARGETS ${joiner} FORBIDDEN "^tessaroy_installer"
        WHY "the joiner and the installer share no code of their own")
    tessaroy_forbid(TARGETS ${installer}
        FORBIDDEN "^tessaroy_(joiner|join_cli|playback|windows)" "^tessaroy(-join)?$"
        WHY "the joiner and the installer share no code of their own")
endfunction()
