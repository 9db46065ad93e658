#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPixmap>

namespace tessaroy {

// A flat-look push button: a plain face that takes the focus colour while the pointer is
// over it and the down colour while pressed, with a one-pixel border that turns into a
// highlight/shadow frame under the pointer. An optional picture stands left of the caption.
// It takes the keyboard focus by Tab (Enter or Space presses it), and shows that focus as a
// dotted line inside its border, in the caption's colour.
class FlatButton : public QAbstractButton {
    Q_OBJECT
  public:
    struct Colors {
        QColor face{192, 192, 192};
        QColor focused{192, 192, 192};
        QColor down{128, 128, 128};
        QColor border{0, 0, 0};
        QColor highlight{255, 255, 255};
        QColor shadow{128, 128, 128};
    };

    explicit FlatButton(const QString& caption, QWidget* parent = nullptr);

    void setColors(const Colors& colors);
    const Colors& colors() const { return colors_; }
    void setGlyph(const QPixmap& glyph);
    // The colour the face is filled with right now.
    QColor currentFace() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void paintFrame(QPainter& p) const;
    void paintContent(QPainter& p) const;
    void paintFocus(QPainter& p) const;

    Colors colors_;
    QPixmap glyph_;
    bool hovered_ = false;
};

}  // namespace tessaroy
