/*
 * Draws a one-pixel frame around a bar filled in proportion to the position within a range. The
 * range setters pass their value to range_ and then compare the new filled width with painted_,
 * the width last drawn, so many small steps cost no repaint. Colour changes and resizing ask for
 * one regardless.
 */
#include "platform/flatprogressbar.h"

#include <QPainter>

namespace tessaroy {

FlatProgressBar::FlatProgressBar(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the widget before painting, so paintEvent must cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    const int inner = std::max(0, width() - 2);
    const long double span =
        static_cast<long double>(range_.maximum()) - static_cast<long double>(range_.minimum());
    // An empty range (a clip of 0 bytes) shows an empty bar rather than dividing by zero.
    if (span <= 0) return 0;
    const long double done =
        static_cast<long double>(range_.position()) - static_cast<long double>(range_.minimum());
    // Range 0 to 200, position 50, width 102: 50 * 100 / 200 fills 25 pixels; fractions are cut
    // off.
    return static_cast<int>(done * inner / span);
}

void FlatProgressBar::refresh() {
    if (filledWidth() != painted_) update();
}

void FlatProgressBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void FlatProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), background_);
    painted_ = filledWidth();
    p.fillRect(QRect(1, 1, painted_, height() - 2), element_);
    p.setPen(border_);
    // A one-pixel pen draws the right and bottom edges just outside the rectangle given, hence the
    // -1.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tessaroy
