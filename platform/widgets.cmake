# The flat-look controls (title bar, button, progress bar, combo box, hint timing), the
# picture click spot and the shell's "open".
add_library(tessaroy_platform_widgets STATIC
    clickspot.cpp
    flatbutton.cpp
    flatcombobox.cpp
    flathint.cpp
    flatprogressbar.cpp
    flattitlebar.cpp
    shellopen.cpp
)
target_link_libraries(tessaroy_platform_widgets PUBLIC tessaroy_platform_core Qt6::Widgets)
set_target_properties(tessaroy_platform_widgets PROPERTIES AUTOMOC ON)
