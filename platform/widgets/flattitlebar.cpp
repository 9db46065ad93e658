#include "platform/widgets/flattitlebar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace tessaroy {

FlatTitlebar::FlatTitlebar(const QString& caption, QWidget* parent)
    : QWidget(parent), caption_(caption) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The caption's colour follows the activation of the whole window, not of this strip.
    window()->installEventFilter(this);
}

void FlatTitlebar::setBackgroundColor(const QColor& c) {
    background_ = c;
    update();
}

void FlatTitlebar::setActiveTextColor(const QColor& c) {
    activeText_ = c;
    update();
}

void FlatTitlebar::setInactiveTextColor(const QColor& c) {
    inactiveText_ = c;
    update();
}

QColor FlatTitlebar::currentTextColor() const {
    return window()->isActiveWindow() ? activeText_ : inactiveText_;
}

void FlatTitlebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setFont(font());
    p.setPen(currentTextColor());
    p.drawText(rect(), Qt::AlignCenter, caption_);
}

void FlatTitlebar::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Where the window system moves windows itself it does the drag (on Wayland nothing
    // else can move a window); elsewhere the window follows the pointer from here.
    if (QWindow* handle = window()->windowHandle(); handle && handle->startSystemMove()) return;
    dragging_ = true;
    pressGlobal_ = event->globalPosition().toPoint();
    windowAtPress_ = window()->pos();
}

void FlatTitlebar::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    window()->move(windowAtPress_ + (event->globalPosition().toPoint() - pressGlobal_));
}

void FlatTitlebar::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

bool FlatTitlebar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ActivationChange) update();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessaroy
