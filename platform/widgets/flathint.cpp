/*
 * Sets the delay and colours of tool tips for the whole application, and their text and hiding
 * time widget by widget.
 */
#include "platform/widgets/flathint.h"

#include <QApplication>
#include <QToolTip>
#include <QWidget>

namespace tessaroy {

FlatHint::FlatHint() : QProxyStyle() {}

int FlatHint::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == QStyle::SH_ToolTip_WakeUpDelay) return kPauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void FlatHint::install(QApplication& app) {
    app.setStyle(new FlatHint);  // the application takes ownership of its style
    // Starting from the current palette leaves its other roles as they are.
    QPalette pal = QToolTip::palette();
    pal.setColor(QPalette::ToolTipBase, QColor(255, 255, 225));
    pal.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(pal);
}

void FlatHint::setHint(QWidget* widget, const QString& text) {
    widget->setToolTip(text);
    // Held by the widget, so a tool tip set without this function keeps Qt's own duration.
    widget->setToolTipDuration(kHidePauseMs);
}

}  // namespace tessaroy
