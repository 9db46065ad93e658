#pragma once

#include <QProxyStyle>
#include <QString>

class QApplication;
class QWidget;

namespace tessaroy {

// The look and timing of every hint in the program: shown once the pointer has rested
// 500 ms, hidden after 5000 ms. Moving between hinted controls while a hint shows brings
// up the next one at once (Qt's fixed short pause of 20 ms stands in for 25 ms).
class FlatHint final : public QProxyStyle {
    Q_OBJECT
  public:
    static constexpr int kPauseMs = 500;
    static constexpr int kHidePauseMs = 5000;

    FlatHint();

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;

    // Gives the application the hints' timing and colours.
    static void install(QApplication& app);
    // Gives a control its hint with the program's hiding time.
    static void setHint(QWidget* widget, const QString& text);
};

}  // namespace tessaroy
