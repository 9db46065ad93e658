# The machine as the installer sees it: registry store, the user's folders, shell links.
add_library(tessaroy_platform_system STATIC
    registry.cpp
    shelllink.cpp
    userfolders.cpp
)
target_link_libraries(tessaroy_platform_system PUBLIC tessaroy_platform_core)

# The Qt side: resources in the executable and the folder-browse dialog.
add_library(tessaroy_platform_system_qt STATIC
    folderdialog.cpp
    resources.cpp
)
target_link_libraries(tessaroy_platform_system_qt PUBLIC tessaroy_platform_system Qt6::Widgets)
