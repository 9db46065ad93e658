#pragma once

#include <QSlider>
#include <functional>

namespace tessaroy::joiner {

class TUTrackBar;
using TMouseEvent = std::function<void(TUTrackBar* Sender, Qt::MouseButton Button,
                                       Qt::KeyboardModifiers Shift, int X, int Y)>;

// The platform's track bar with its mouse events made available to the form; it adds no
// behaviour of its own.
class TUTrackBar : public QSlider {
  public:
    explicit TUTrackBar(QWidget* parent = nullptr);

    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseMove;
    TMouseEvent OnMouseUp;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void fire(const TMouseEvent& handler, QMouseEvent* event, Qt::MouseButton button);
};

}  // namespace tessaroy::joiner
