#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/media/mediagraph.h"

namespace tessaroy {

// Lets a graph put its video window inside a Qt widget (the video panel). The video window
// is a child widget named "videoWindow" that paints the frames it is given, scaled to its size,
// and counts them in its property "framesPainted", with the time of the last in "frameTime"
// (for measurements and tests).
// The host has to outlive every graph that it owns the video of.
class QtVideoOwner final : public VideoOwner {
  public:
    explicit QtVideoOwner(QWidget* host) : host_(host) {}
    std::unique_ptr<VideoWindow> createVideoWindow() override;
    int clientWidth() const override;
    int clientHeight() const override;

  private:
    QPointer<QWidget> host_;
};

}  // namespace tessaroy
