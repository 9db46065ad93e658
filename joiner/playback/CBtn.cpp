#include "joiner/playback/CBtn.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace tessaroy::joiner {

namespace {

constexpr int kRepeatMs = 300;

unsigned keyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
    unsigned keys = 0;
    if (buttons & Qt::LeftButton) keys |= 0x01;
    if (buttons & Qt::RightButton) keys |= 0x02;
    if (modifiers & Qt::ShiftModifier) keys |= 0x04;
    if (modifiers & Qt::ControlModifier) keys |= 0x08;
    if (buttons & Qt::MiddleButton) keys |= 0x10;
    return keys;
}

TWMMouse mouseMessage(unsigned msg, const QMouseEvent& event) {
    const QPoint pos = event.position().toPoint();
    return TWMMouse{msg, keyState(event.buttons(), event.modifiers()), pos.x(), pos.y(), 0};
}

void fire(const TOnMouseEvent& handler, TWMMouse message) {
    if (handler) handler(message);
}

// The picture with every pixel of its top-left colour made see-through.
QImage withoutKeyColour(const QImage& picture) {
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == key) line[x] = 0;
        }
    }
    return image;
}

}  // namespace

void TPicture::Assign(const QImage& image) {
    image_ = image;
    if (OnChange) OnChange();
}

TCBtn::TCBtn(QWidget* AOwner) : QWidget(AOwner) {
    resize(15, 15);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    installAccessibleControls();
    FRepeatTimer.setInterval(kRepeatMs);
    QObject::connect(&FRepeatTimer, &QTimer::timeout, this, [this] { RepeatTick(); });
    for (TPicture* picture : {&picIdle_, &picUp_, &picDown_, &picDsbld_}) {
        picture->OnChange = [this] { Redraw(); };
    }
}

TCBtn::~TCBtn() {
    for (TPicture* picture : {&picIdle_, &picUp_, &picDown_, &picDsbld_}) picture->OnChange = {};
}

void TCBtn::SetEnabled(bool value) {
    if (value == enabled_) return;
    enabled_ = value;
    Redraw();
}

void TCBtn::SetPicIdle(const QImage& image) {
    picIdle_.Assign(image);
    Redraw();
    if (FCropped) {
        RemoveCrop();
        ApplyCrop();
    }
}

void TCBtn::SetPaintMode(TPaintMode value) {
    if (value == paintMode_) return;
    if (paintMode_ == pmCrop) RemoveCrop();
    paintMode_ = value;
    if (value == pmCrop) ApplyCrop();
    Redraw();
}

void TCBtn::SetImageList(const TImageList* list) {
    if (list == imageList_) return;
    imageList_ = list;
    if (!list) return;
    TPicture* pictures[] = {&picIdle_, &picUp_, &picDown_, &picDsbld_};
    const std::size_t n = std::min<std::size_t>(list->Images.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        pictures[i]->Assign(list->Images[i].copy(0, 0, list->Width, list->Height));
    }
}

const TPicture& TCBtn::NormalPicture() const {
    if (!enabled_ && !picDsbld_.Empty()) return picDsbld_;
    return picIdle_;
}

const TPicture& TCBtn::CurrentPicture() const {
    if (FMouseDown && FMouseIn && enabled_ && !picDown_.Empty()) return picDown_;
    if (FMouseIn && !FMouseDown && enabled_ && !picUp_.Empty()) return picUp_;
    return NormalPicture();
}

void TCBtn::Click() {
    if (enabled_ && OnClick) OnClick(this);
}

void TCBtn::RepeatTick() {
    Click();
}

// Paints at once rather than at the next paint event; the button takes the picture's size
// first, since a paint event may not resize its widget.
void TCBtn::Redraw() {
    const TPicture& picture = CurrentPicture();
    if (!picture.Empty() && size() != picture.Bitmap().size()) resize(picture.Bitmap().size());
    repaint();
}

void TCBtn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (parentWidget()) painter.fillRect(rect(), parentWidget()->palette().color(QPalette::Window));
    const TPicture& picture = CurrentPicture();
    if (picture.Empty()) return;
    const std::lock_guard lock(FPaintLock);
    const QImage& bitmap = picture.Bitmap();
    if (paintMode_ == pmTransparent) {
        painter.drawImage(0, 0, withoutKeyColour(bitmap));
    } else {
        painter.drawImage(0, 0, bitmap);
    }
    if (!hasFocus() || !focusShown_) return;
    QPen pen(Qt::black);
    pen.setStyle(Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void TCBtn::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (!event->isAutoRepeat()) Click();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

// The frame shows where the keyboard brought the focus; the focus that the button takes as
// the first control of a window that opens leaves its picture as it was.
void TCBtn::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    focusShown_ =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void TCBtn::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

// Without a picture to take the shape from, the window keeps its rectangle.
void TCBtn::ApplyCrop() {
    if (paintMode_ != pmCrop || FCropped || picIdle_.Empty()) return;
    {
        const std::lock_guard lock(FPaintLock);
        const QImage& shape = picIdle_.Bitmap();
        const QRgb key = shape.pixel(0, 0);
        QRegion region(0, 0, shape.width(), shape.height());
        for (int x = 0; x < shape.width(); ++x) {
            for (int y = 0; y < shape.height(); ++y) {
                if (shape.pixel(x, y) == key) region -= QRegion(x, y, 1, 1);
            }
        }
        setMask(region);
    }
    FCropped = true;
}

void TCBtn::RemoveCrop() {
    {
        const std::lock_guard lock(FPaintLock);
        const QSize size = picIdle_.Empty() ? QSize(0, 0) : picIdle_.Bitmap().size();
        setMask(QRegion(0, 0, size.width(), size.height()));
    }
    FCropped = false;
}

void TCBtn::UpdateRepeatTimer() {
    const bool repeat = autoRepeat_ && FMouseIn && FMouseDown;
    if (!repeat) {
        FRepeatTimer.stop();
    } else if (!FRepeatTimer.isActive()) {
        FRepeatTimer.start();
    }
}

bool TCBtn::PointerOver(const QPoint& pos) const {
    if (!rect().contains(pos)) return false;
    return mask().isEmpty() || mask().contains(pos);
}

void TCBtn::MouseEnter() {
    if (FMouseIn) return;
    FMouseIn = true;
    Redraw();
    fire(OnMouseEnter, TWMMouse{CM_MOUSEENTER, 0, 0, 0, 0});
    UpdateRepeatTimer();
}

// A leave can be reported twice (once while the mouse is captured, once by the window
// system when the capture ends); only the first one counts.
void TCBtn::MouseLeave() {
    if (!FMouseIn) return;
    FMouseIn = false;
    Redraw();
    fire(OnMouseLeave, TWMMouse{CM_MOUSELEAVE, 0, 0, 0, 0});
    UpdateRepeatTimer();
}

void TCBtn::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    MouseEnter();
}

void TCBtn::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    MouseLeave();
}

void TCBtn::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The pointer is over the button when it is pressed there, whether or not the window
    // system reported its arrival first.
    MouseEnter();
    clickStarted_ = true;
    FMouseDown = true;
    Redraw();
    fire(OnMouseDown, mouseMessage(WM_LBUTTONDOWN, *event));
    UpdateRepeatTimer();
}

void TCBtn::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const bool click = clickStarted_ && rect().contains(event->position().toPoint());
    clickStarted_ = false;
    if (click) Click();
    FMouseDown = false;
    Redraw();
    fire(OnMouseUp, mouseMessage(WM_LBUTTONUP, *event));
    UpdateRepeatTimer();
}

// The second press of a double click is ignored entirely.
void TCBtn::mouseDoubleClickEvent(QMouseEvent*) {}

// While the mouse is captured the window system reports no leaving or entering, so the
// moves tell.
void TCBtn::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (FMouseDown) {
        if (PointerOver(pos)) {
            MouseEnter();
        } else {
            MouseLeave();
        }
    }
    if (OnMouseMove) OnMouseMove(this, event->modifiers(), pos.x(), pos.y());
}

}  // namespace tessaroy::joiner
