# Parsing of MPEG program streams and audio frames for the media graph: no GStreamer, no Qt.
add_library(tessaroy_platform_mpeg STATIC
    audioframes.cpp
    clipindex.cpp
    clipindex_video.cpp
)
target_include_directories(tessaroy_platform_mpeg PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tessaroy_platform_mpeg PUBLIC tessaroy_platform_core)

# The media graph on GStreamer, and the Qt window that shows its video inside a panel.
add_library(tessaroy_platform_media STATIC
    mediagraph.cpp
    mediagraph_gate.cpp
    qtvideo.cpp
)
target_include_directories(tessaroy_platform_media PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tessaroy_platform_media PUBLIC tessaroy_platform_mpeg PkgConfig::GST Qt6::Widgets)
