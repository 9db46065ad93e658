#include "platform/media/qtvideo.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>

#include <memory>
#include <mutex>
#include <utility>

namespace tessaroy {

namespace {

const QEvent::Type kFrameArrived = QEvent::Type(QEvent::registerEventType());

// The newest frame handed over from a streaming thread, until the widget's thread takes it. A
// newer one replaces one not yet taken, which would only have been painted over. The hand-over
// is under a lock of its own, not only Qt's event queue, so that the sanitizer sees it too.
class FrameMailbox {
  public:
    void put(VideoFrame frame) {
        const std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
    }
    VideoFrame take() {
        const std::lock_guard lock(mutex_);
        return std::exchange(frame_, {});
    }

  private:
    std::mutex mutex_;
    VideoFrame frame_;  // guarded by mutex_
};

class FrameWidget final : public QWidget {
  public:
    FrameWidget(QWidget* parent, std::shared_ptr<FrameMailbox> mailbox)
        : QWidget(parent), mailbox_(std::move(mailbox)) {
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
    void customEvent(QEvent* event) override {
        if (event->type() != kFrameArrived) return;
        VideoFrame frame = mailbox_->take();
        if (frame.pixels) showFrame(std::move(frame));
    }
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
    std::shared_ptr<FrameMailbox> mailbox_;
    VideoFrame frame_;
    std::uint64_t generation_ = 0;
};

class QtVideoWindow final : public VideoWindow {
  public:
    explicit QtVideoWindow(QWidget* host)
        : mailbox_(std::make_shared<FrameMailbox>()),
          widget_(new FrameWidget(host, mailbox_)),
          target_(widget_) {}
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
    // threads have stopped, and Qt drops the posted event if the widget goes first.
    void presentFrame(VideoFrame frame) override {
        mailbox_->put(std::move(frame));
        QCoreApplication::postEvent(target_, new QEvent(kFrameArrived));
    }
    void setGeneration(std::uint64_t generation) override {
        if (widget_) widget_->setGeneration(generation);
    }

  private:
    std::shared_ptr<FrameMailbox> mailbox_;  // shared with the widget, which may go first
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
