# The media graph on GStreamer, and the Qt window that shows its video inside a panel.
add_library(tessaroy_platform_media STATIC
    audioframes.cpp
    mediagraph.cpp
    clipindex.cpp
    qtvideo.cpp
)
target_include_directories(tessaroy_platform_media PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tessaroy_platform_media PUBLIC PkgConfig::GST Qt6::Widgets)
