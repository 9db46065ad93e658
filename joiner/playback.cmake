# Playback: the routines that drive the media graph (graphplay), the picture button (CBtn),
# the track bar with mouse events (UTrackBar), the video window (vwindow) and the strings the
# windows share, with the two button pictures (drawn by art/playback/make_buttons.py).
add_library(tessaroy_playback STATIC
    graphplay.cpp
    CBtn.cpp
    UTrackBar.cpp
    vwindow.cpp
    sharedstrings.cpp
)
target_include_directories(tessaroy_playback PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tessaroy_playback PUBLIC tessaroy_platform_media tessaroy_platform_qt Qt6::Widgets)
qt_add_resources(tessaroy_playback playback_pictures
    PREFIX /playback
    BASE art/playback
    FILES art/playback/play.png art/playback/stop.png
    OPTIONS --no-compress)
