/*
 * Draws the box by hand while QComboBox keeps the list and the text. The line edit is a child that
 * paints itself over the field, so the field colour is kept both here and in its palette.
 */
#include "platform/widgets/flatcombobox.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>

#include "platform/widgets/accessible.h"

namespace tessaroy {

FlatComboBox::FlatComboBox(QWidget* parent) : QComboBox(parent) {
    // Creates the line edit; without it lineEdit() is null and setFieldColor() would fail.
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setFrame(false);
    installAccessibleControls();
}

void FlatComboBox::setFieldColor(const QColor& c) {
    field_ = c;
    QPalette pal = lineEdit()->palette();
    pal.setColor(QPalette::Base, c);
    lineEdit()->setPalette(pal);
    update();
}

void FlatComboBox::setArrowColor(const QColor& c) {
    arrow_ = c;
    update();
}

void FlatComboBox::setArrowBackgroundColor(const QColor& c) {
    arrowBackground_ = c;
    update();
}

QRect FlatComboBox::arrowRect() const {
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // Asking the style keeps the painted arrow over the area the style gives it.
    return style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this);
}

void FlatComboBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), field_);
    const QRect arrowBox = arrowRect();
    p.fillRect(arrowBox, arrowBackground_);
    const QPointF c = QRectF(arrowBox).center();
    QPainterPath triangle;
    // Points down, 8 wide and 4 high: a centre of (10, 10) gives (6, 8), (14, 8) and (10, 12).
    triangle.moveTo(c.x() - 4, c.y() - 2);
    triangle.lineTo(c.x() + 4, c.y() - 2);
    triangle.lineTo(c.x(), c.y() + 2);
    triangle.closeSubpath();
    p.fillPath(triangle, arrow_);
    p.setPen(QColor(128, 128, 128));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tessaroy
