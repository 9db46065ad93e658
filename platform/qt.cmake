# Qt implementations of the small interfaces that core logic is driven through.
add_library(tessaroy_platform_qt STATIC
    qtmessagebox.cpp
    qtpump.cpp
)
target_link_libraries(tessaroy_platform_qt PUBLIC tessaroy_platform_core Qt6::Widgets)
