#pragma once

#include <QLabel>
#include <QWidget>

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
// Enter or Space then clicks it, and a dotted frame shows where the focus is.
class ClickSpot : public QWidget {
    Q_OBJECT
  public:
    explicit ClickSpot(QWidget* parent = nullptr);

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
