#include "platform/media/qtvideo.h"

#include <QImage>
#include <QPainter>

namespace tessaroy {

namespace {

class FrameWidget final : public QWidget {
  public:
    explicit FrameWidget(QWidget* parent) : QWidget(parent) {
        setObjectName("videoWindow");
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void showFrame(VideoFrame frame) {
        if (frame.generation < generation_) return;
        frame_ = std::move(frame);
        update();
    }
    void setGeneration(std::uint64_t generation) { generation_ = generation; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (!frame_.pixels) {
            painter.fillRect(rect(), Qt::black);
            return;
        }
        const QImage image(frame_.pixels, frame_.width, frame_.height, frame_.stride,
                           QImage::Format_RGB32);
        painter.drawImage(rect(), image);
        setProperty("framesPainted", property("framesPainted").toInt() + 1);
        setProperty("frameTime", qlonglong(frame_.time));
    }

  private:
    VideoFrame frame_;
    std::uint64_t generation_ = 0;
};

class QtVideoWindow final : public VideoWindow {
  public:
    explicit QtVideoWindow(QWidget* host) : widget_(new FrameWidget(host)), target_(widget_) {}
    ~QtVideoWindow() override { delete widget_.data(); }
    QtVideoWindow(const QtVideoWindow&) = delete;
    QtVideoWindow& operator=(const QtVideoWindow&) = delete;

    void setVisible(bool visible) override {
        if (widget_) widget_->setVisible(visible);
    }
    // A child widget is always clipped to its parent and siblings; nothing else to apply.
    void setStyle(std::uint32_t) override {}
    bool setPosition(int left, int top, int width, int height) override {
        if (!widget_ || width < 0 || height < 0) return false;
        widget_->setGeometry(left, top, width, height);
        return true;
    }
    // Runs on a streaming thread: the graph keeps this window alive until its streaming
    // threads have stopped, and Qt drops the queued call if the widget goes first.
    void presentFrame(VideoFrame frame) override {
        FrameWidget* target = target_;
        QMetaObject::invokeMethod(
            target, [target, f = std::move(frame)]() mutable { target->showFrame(std::move(f)); },
            Qt::QueuedConnection);
    }
    void setGeneration(std::uint64_t generation) override {
        if (widget_) widget_->setGeneration(generation);
    }

  private:
    QPointer<FrameWidget> widget_;
    FrameWidget* target_;  // the same widget, for the streaming threads that may not touch widget_
};

}  // namespace

std::unique_ptr<VideoWindow> QtVideoOwner::createVideoWindow() {
    if (!host_) return nullptr;
    return std::make_unique<QtVideoWindow>(host_.data());
}

int QtVideoOwner::clientWidth() const {
    return host_ ? host_->width() : 0;
}

int QtVideoOwner::clientHeight() const {
    return host_ ? host_->height() : 0;
}

}  // namespace tessaroy
