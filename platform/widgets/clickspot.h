#pragma once

#include <QLabel>
#include <QWidget>

#include "platform/widgets/accessible.h"

namespace tessaroy {

// Tracks a left click: the button must come up over the widget it went down on.
class ClickTracker {
  public:
    void press(QMouseEvent* event);
    bool release(QMouseEvent* event, const QWidget& widget);

  private:
    bool pressed_ = false;
};

// An invisible click area over a picture, with the hand pointer. Tab reaches it too:
// Enter or Space then clicks it, and a dotted frame shows where the focus is. A screen
// reader sees a button that can be pressed.
class ClickSpot : public QWidget, public Pressable {
    Q_OBJECT
  public:
    explicit ClickSpot(QWidget* parent = nullptr);
    void press() override { emit clicked(); }

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    ClickTracker tracker_;
};

// A picture or text line that can be clicked, with the hand pointer.
class ClickLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ClickLabel(QWidget* parent = nullptr);

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    ClickTracker tracker_;
};

}  // namespace tessaroy
