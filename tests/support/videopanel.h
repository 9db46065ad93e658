#pragma once

#include <gtest/gtest.h>
#include <QWidget>

#include "mediafiles.h"
#include "platform/media/mediagraph.h"
#include "platform/media/qtvideo.h"

namespace tessaroy::test {

// A shown 320 x 240 panel that a media graph puts its video into, as the video window's is.
struct VideoPanel {
    VideoPanel() {
        panel.resize(320, 240);
        panel.show();
    }
    QWidget* videoWindow() const { return panel.findChild<QWidget*>("videoWindow"); }

    QWidget panel;
    QtVideoOwner owner{&panel};
};

// Tests that play the small clips of MediaFiles into a panel through real GStreamer.
class MediaPanelTest : public ::testing::Test, protected VideoPanel {
  protected:
    void SetUp() override {
        ensureMediaRuntime();
        ASSERT_TRUE(MediaFiles::get().ok()) << "ffmpeg could not make the clips";
    }
};

}  // namespace tessaroy::test
