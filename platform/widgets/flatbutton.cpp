/*
 * Paints a push button by hand and leaves the press and click logic to QAbstractButton. The look
 * depends on isDown(), isEnabled(), the focus and hovered_, read afresh at each repaint, so
 * setters and pointer handlers store their value and call update(). The face is filled first
 * because it covers the whole widget; frame, content and focus line then go on top.
 */
#include "platform/widgets/flatbutton.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>

namespace tessaroy {

namespace {
constexpr int kGlyphGap = 4;
}

FlatButton::FlatButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    // Tab reaches it; a click does not take the focus from where the user is typing.
    setFocusPolicy(Qt::TabFocus);
}

void FlatButton::setColors(const Colors& colors) {
    colors_ = colors;
    update();
}

void FlatButton::setGlyph(const QPixmap& glyph) {
    glyph_ = glyph;
    update();
}

// Down wins over hover, and a disabled button under the pointer keeps the plain face.
QColor FlatButton::currentFace() const {
    if (isDown()) return colors_.down;
    if (hovered_ && isEnabled()) return colors_.focused;
    return colors_.face;
}

QSize FlatButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Leaves 6 pixels at either side: a 40-pixel caption with a 16-pixel glyph asks for 40 + 12 +
    // 16 + 4 = 72.
    int w = fm.horizontalAdvance(text()) + 12;
    if (!glyph_.isNull()) w += glyph_.width() + kGlyphGap;
    return {w, std::max(fm.height(), glyph_.height()) + 8};
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), currentFace());
    paintFrame(p);
    paintContent(p);
    if (hasFocus()) paintFocus(p);
}

void FlatButton::paintFocus(QPainter& p) const {
    QPen pen(isEnabled() ? palette().color(QPalette::ButtonText) : QColor(128, 128, 128));
    pen.setStyle(Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Keeps one pixel clear of the border: at a width of 60 the border takes columns 0 and 59, the
    // dots 2 and 57.
    p.drawRect(rect().adjusted(2, 2, -3, -3));
}

// Space presses the button as on any button; Enter does too, as on the Windows buttons.
void FlatButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        // Shows the button down for a moment before the click goes out, so a key press is seen
        // like a mouse press.
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void FlatButton::paintFrame(QPainter& p) const {
    const QRect r = rect().adjusted(0, 0, -1, -1);
    if (!(hovered_ || isDown()) || !isEnabled()) {
        p.setPen(colors_.border);
        p.drawRect(r);
        return;
    }
    // Pressed buttons look sunk: the shadow goes to the top-left edges.
    const QColor topLeft = isDown() ? colors_.shadow : colors_.highlight;
    const QColor bottomRight = isDown() ? colors_.highlight : colors_.shadow;
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

void FlatButton::paintContent(QPainter& p) const {
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    const int glyphWidth = glyph_.isNull() ? 0 : glyph_.width() + kGlyphGap;
    const int shift = isDown() ? 1 : 0;
    // Glyph, gap and caption are centred as one block. With a width of 100, a 40-pixel caption and
    // a 16-pixel glyph, the glyph starts at (100 - 40 - 20) / 2 = 20 and the caption at 40; while
    // down, both move one pixel right and down.
    int x = (width() - textWidth - glyphWidth) / 2 + shift;
    if (!glyph_.isNull()) {
        p.drawPixmap(x, (height() - glyph_.height()) / 2 + shift, glyph_);
        x += glyphWidth;
    }
    p.setPen(isEnabled() ? palette().color(QPalette::ButtonText) : QColor(128, 128, 128));
    p.setFont(font());
    p.drawText(QRect(x, shift, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

void FlatButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FlatButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace tessaroy
