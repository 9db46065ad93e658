# The joiner's windows: the main window TForm1 (xvfp), the About dialog TForm2 (Unit2),
# and the program's entry.
add_library(tessaroy_windows STATIC
    xvfp.cpp
)
target_link_libraries(tessaroy_windows PUBLIC tessaroy_joiner_core tessaroy_platform_qt Qt6::Widgets)
set_target_properties(tessaroy_windows PROPERTIES AUTOMOC ON)

add_executable(tessaroy main.cpp)
target_link_libraries(tessaroy PRIVATE tessaroy_windows)
set_target_properties(tessaroy PROPERTIES OUTPUT_NAME tessaroy)
