/*
 * Passes the slider's mouse events on to optional handlers, after QSlider has dealt with each one,
 * so a handler that reads the slider sees the state the event left.
 */
#include "joiner/playback/UTrackBar.h"

#include <QMouseEvent>

namespace tessaroy::joiner {

TUTrackBar::TUTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void TUTrackBar::fire(const TMouseEvent& handler, QMouseEvent* event, Qt::MouseButton button) {
    if (!handler) return;
    const QPoint pos = event->position().toPoint();
    handler(this, button, event->modifiers(), pos.x(), pos.y());
}

void TUTrackBar::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    fire(OnMouseDown, event, event->button());
}

void TUTrackBar::mouseMoveEvent(QMouseEvent* event) {
    QSlider::mouseMoveEvent(event);
    // A move is caused by no button, so handlers get NoButton even during a drag.
    fire(OnMouseMove, event, Qt::NoButton);
}

void TUTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    fire(OnMouseUp, event, event->button());
}

}  // namespace tessaroy::joiner
