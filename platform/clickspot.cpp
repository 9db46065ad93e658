/*
 * Turns left-button presses and releases into clicked signals for a plain widget and a label, both
 * leaving the decision to ClickTracker.
 */
#include "platform/clickspot.h"

#include <QMouseEvent>

namespace tessaroy {

void ClickTracker::press(QMouseEvent* event) {
    // Pressing another button while the left one is held cancels the click.
    pressed_ = event->button() == Qt::LeftButton;
}

bool ClickTracker::release(QMouseEvent* event, const QWidget& widget) {
    // Dragging off the widget before letting go gives no click.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       widget.rect().contains(event->position().toPoint());
    // Cleared on release of either button, so one press gives at most one click.
    pressed_ = false;
    return click;
}

ClickSpot::ClickSpot(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickSpot::mousePressEvent(QMouseEvent* event) {
    tracker_.press(event);
}

void ClickSpot::mouseReleaseEvent(QMouseEvent* event) {
    if (tracker_.release(event, *this)) emit clicked();
}

ClickLabel::ClickLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ClickLabel::mousePressEvent(QMouseEvent* event) {
    tracker_.press(event);
}

void ClickLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (tracker_.release(event, *this)) emit clicked();
}

}  // namespace tessaroy
