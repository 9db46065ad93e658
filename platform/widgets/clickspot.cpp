/*
 * Turns mouse and key events into clicked() for a bare area and for a label. Both pass presses and
 * releases to a tracker of their own and emit when release() answers true; the area also answers
 * keys.
 */
#include "platform/widgets/clickspot.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tessaroy {

void ClickTracker::press(QMouseEvent* event) {
    // Another button pressed while the left one is held overwrites this with false, which calls
    // the click off.
    pressed_ = event->button() == Qt::LeftButton;
}

bool ClickTracker::release(QMouseEvent* event, const QWidget& widget) {
    // The event position and rect() are both in the widget's own coordinates, so a press dragged
    // outside and let go there is no click.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       widget.rect().contains(event->position().toPoint());
    pressed_ = false;
    return click;
}

ClickSpot::ClickSpot(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    installAccessibleControls();
}

void ClickSpot::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            emit clicked();
            return;
        default:
            // The base class ignores other keys, which lets them travel on to the parent.
            QWidget::keyPressEvent(event);
    }
}

void ClickSpot::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter p(this);
    QPen pen(Qt::white);
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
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
