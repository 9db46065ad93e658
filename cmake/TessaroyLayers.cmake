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

# The project folder whose files `target` is built from, relative to the project's root.
function(tessaroy_folder_of target out)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${dir}")
    set(${out} "${folder}" PARENT_SCOPE)
endfunction()

# The headers and sources of `target` that are in its own folder.
function(tessaroy_own_files target out)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    file(GLOB headers "${dir}/*.h")
    set(files ${headers})
    foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" OUTPUT_VARIABLE source)
        if(EXISTS "${source}" AND source MATCHES "\\.(cpp|h)$")
            list(APPEND files "${source}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES files)
    set(${out} ${files} PARENT_SCOPE)
endfunction()

# Link dependencies say what a library may use; its #include lines must say the same. The
# include roots below make the compiler refuse such a header too, but only once a build gets
# that far; this check names the rule at configure time, and also catches an include that a
# source's own folder would resolve.
function(tessaroy_check_includes)
    foreach(target IN LISTS ARGN)
        tessaroy_folder_of(${target} folder)
        if(NOT DEFINED owner_of_${folder})
            set(owner_of_${folder} ${target})
        endif()
    endforeach()
    foreach(target IN LISTS ARGN)
        tessaroy_reached(${target} reached)
        tessaroy_folder_of(${target} own_folder)
        tessaroy_own_files(${target} files)
        foreach(file IN LISTS files)
            file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+/[^\"/]+\"")
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "^[^\"]*\"([^\"]+)/[^\"/]+\".*$" "\\1" folder "${line}")
                if(folder STREQUAL own_folder OR NOT DEFINED owner_of_${folder})
                    continue()
                endif()
                set(owner ${owner_of_${folder}})
                if(NOT owner IN_LIST reached)
                    file(RELATIVE_PATH shown "${PROJECT_SOURCE_DIR}" "${file}")
                    message(FATAL_ERROR "${shown} includes a header of ${folder}, which ${target} "
                        "does not link (${owner}): a library may use only what it links")
                endif()
            endforeach()
        endforeach()
    endforeach()
endfunction()

# Each library's include root holds its own folder's headers, at their paths from the project's
# root, and nothing else; it is PUBLIC, so a target sees the roots of exactly the libraries that
# it reaches through its link libraries. The headers are links to the sources, so an edit needs
# no configure step; a header added or removed makes one (CONFIGURE_DEPENDS).
function(tessaroy_give_include_roots)
    set(roots "${PROJECT_BINARY_DIR}/include-roots")
    file(REMOVE_RECURSE "${roots}")
    foreach(target IN LISTS ARGN)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "LIBRARY$")
            continue()
        endif()
        tessaroy_folder_of(${target} folder)
        file(GLOB headers CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${folder}/*.h")
        file(MAKE_DIRECTORY "${roots}/${target}/${folder}")
        foreach(header IN LISTS headers)
            cmake_path(GET header FILENAME name)
            file(CREATE_LINK "${header}" "${roots}/${target}/${folder}/${name}" SYMBOLIC)
        endforeach()
        target_include_directories(${target} PUBLIC "${roots}/${target}")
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
    set(libraries)
    foreach(target IN LISTS platform joiner installer)
        if(TARGET ${target})
            list(APPEND libraries ${target})
        endif()
    endforeach()
    list(REMOVE_DUPLICATES libraries)
    tessaroy_check_includes(${libraries})
    tessaroy_give_include_roots(${libraries})
endfunction()
