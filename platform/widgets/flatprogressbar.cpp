#include "platform/widgets/flatprogressbar.h"

#include <QAccessible>
#include <QPainter>

#include "platform/widgets/accessible.h"

namespace tessaroy {

FlatProgressBar::FlatProgressBar(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    installAccessibleControls();
}

void FlatProgressBar::setMinimum(std::int64_t v) {
    range_.setMinimum(v);
    refresh();
}

void FlatProgressBar::setMaximum(std::int64_t v) {
    range_.setMaximum(v);
    refresh();
}

void FlatProgressBar::setPosition(std::int64_t v) {
    range_.setPosition(v);
    refresh();
}

void FlatProgressBar::setElementColor(const QColor& c) {
    element_ = c;
    update();
}

void FlatProgressBar::setBorderColor(const QColor& c) {
    border_ = c;
    update();
}

void FlatProgressBar::setBackgroundColor(const QColor& c) {
    background_ = c;
    update();
}

int FlatProgressBar::filledWidth() const {
    // Called for every block of a join: double is exact enough for a pixel, much cheaper
    // than wider types, and cannot overflow on ranges near the ends of 64 bits.
    const double lowest = double(range_.minimum());
    const double span = double(range_.maximum()) - lowest;
    // An empty range (a clip of 0 bytes) shows an empty bar rather than dividing by zero.
    if (span <= 0) return 0;
    const int inner = std::max(0, width() - 2);
    return static_cast<int>((double(range_.position()) - lowest) * inner / span);
}

void FlatProgressBar::refresh() {
    // Asking for a repaint costs more than a block of the join, and the repaint itself
    // waits for the next pump: ask once per pixel of change.
    const int filled = filledWidth();
    if (filled == requested_) return;
    requested_ = filled;
    update();
    // A screen reader hears of the value as often as the bar visibly moves, no more.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, qlonglong(range_.position()));
        QAccessible::updateAccessibility(&event);
    }
}

void FlatProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void FlatProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    requested_ = filledWidth();
    p.fillRect(QRect(1, 1, requested_, height() - 2), element_);
    p.setPen(border_);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tessaroy
